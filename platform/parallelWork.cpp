#include "platform/parallelWork.h"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

namespace {

// The arena that the work a thread hands out runs in: one of that thread's own, with a slot for
// every core of the mask besides the thread's, since oneTBB would otherwise count the thread as
// one of the cores and start a worker fewer. That thread does not run the work alone: it waits on
// decodes under way and draws between hand-outs, so on two cores a lone worker decoding ahead
// leaves the bands of every frame to it. None on a single core, where a worker would only take
// turns with the thread: the thread's default arena runs the work there.
tbb::task_arena* arenaOfThisThread() {
    const size_t cores = usableCores();
    if (cores == 1) return nullptr;
    static tbb::global_control workers(tbb::global_control::max_allowed_parallelism, cores + 1);
    thread_local tbb::task_arena arena(int(cores) + 1);
    return &arena;
}

template <typename Work>
void runIn(tbb::task_arena* arena, const Work& work) {
    if (arena) {
        arena->execute(work);
    } else {
        work();
    }
}

}  // namespace

struct TaskGroup::Tasks {
    tbb::task_arena* arena = arenaOfThisThread();
    tbb::task_group group;
};

TaskGroup::TaskGroup() : tasks_(std::make_unique<Tasks>()) {}

TaskGroup::~TaskGroup() {
    wait();
}

void TaskGroup::run(std::function<void()> task) {
    runIn(tasks_->arena, [&] { tasks_->group.run(std::move(task)); });
}

void TaskGroup::wait() {
    runIn(tasks_->arena, [&] { tasks_->group.wait(); });
}

void TaskGroup::cancel() {
    tasks_->group.cancel();
}

void forEachPiece(size_t count, size_t grain, const std::function<void(size_t, size_t)>& body) {
    // Isolated, so that a thread waiting for the pieces takes no other task meanwhile (a whole
    // decode handed out beside them would hold the caller up).
    runIn(arenaOfThisThread(), [&] {
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(
                tbb::blocked_range<size_t>(0, count, grain == 0 ? 1 : grain),
                [&](const tbb::blocked_range<size_t>& piece) { body(piece.begin(), piece.end()); });
        });
    });
}

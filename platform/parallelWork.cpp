#include "platform/parallelWork.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

struct TaskGroup::Tasks {
    tbb::task_group group;
};

TaskGroup::TaskGroup() : tasks_(std::make_unique<Tasks>()) {}

TaskGroup::~TaskGroup() {
    wait();
}

void TaskGroup::run(std::function<void()> task) {
    tasks_->group.run(std::move(task));
}

void TaskGroup::wait() {
    tasks_->group.wait();
}

void TaskGroup::cancel() {
    tasks_->group.cancel();
}

void forEachPiece(size_t count, size_t grain, const std::function<void(size_t, size_t)>& body) {
    // Isolated, so that a thread waiting for the pieces takes no other task meanwhile (a whole
    // decode handed out beside them would hold the caller up).
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(
            tbb::blocked_range<size_t>(0, count, grain == 0 ? 1 : grain),
            [&](const tbb::blocked_range<size_t>& piece) { body(piece.begin(), piece.end()); });
    });
}

// Work spread over the cores the process may run on (its affinity mask, not every core of the
// machine): tasks handed out and waited for, and loops cut into pieces. It runs on oneTBB, with a
// worker for every core of the mask besides the threads that hand work out, which wait and draw
// in between and so leave their core to a worker. A build under ThreadSanitizer runs it on plain
// threads instead: the distribution's oneTBB is not built with the sanitizer, so the hand-off of
// a task inside it is invisible and every task would be reported as a race, hiding the ones in
// our own code.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

// Tasks that run on other cores while the caller goes on. Waiting, and destroying the group,
// return once every task run so far has ended; a waiting thread may run tasks itself meanwhile.
class TaskGroup {
public:
    TaskGroup();
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    void run(std::function<void()> task);
    void wait();
    // Drops the tasks run so far that have not begun; those under way go on to their end.
    void cancel();

private:
    struct Tasks;
    std::unique_ptr<Tasks> tasks_;
};

// Calls `body(begin, end)` over pieces that together cover [0, count) once, each of at least
// `grain` items where there are that many, on every core; returns once all have ended. The caller
// runs pieces meanwhile, and no other task.
void forEachPiece(size_t count, size_t grain, const std::function<void(size_t, size_t)>& body);

// The cores this process may run on: those of its affinity mask, which a launcher or a container
// may narrow, rather than every core of the machine. At least one.
size_t usableCores();

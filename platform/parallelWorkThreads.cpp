// The same work for the ThreadSanitizer build (see parallelWork.h): a few threads, one a core the
// process may run on, take the tasks of every group in the order they were run, through a lock the
// sanitizer sees.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/parallelWork.h"

namespace {

class Workers {
public:
    static Workers& shared() {
        // Never destroyed: a thread that still hands out work while the process exits (the exit
        // ends the opening only after the statics are gone) would otherwise wait for threads
        // that were joined already.
        static Workers& workers = *new Workers;
        return workers;
    }

    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(task));
        }
        ready_.notify_one();
    }

private:
    Workers() {
        for (size_t i = 0; i < usableCores(); ++i) std::thread([this] { work(); }).detach();
    }

    void work() {
        for (;;) {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return !queue_.empty(); });
            std::function<void()> task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace

struct TaskGroup::Tasks {
    std::mutex mutex;
    std::condition_variable ended;
    size_t running = 0;
    bool cancelled = false;
};

TaskGroup::TaskGroup() : tasks_(std::make_unique<Tasks>()) {}

TaskGroup::~TaskGroup() {
    wait();
}

void TaskGroup::run(std::function<void()> task) {
    {
        std::lock_guard lock(tasks_->mutex);
        ++tasks_->running;
    }
    try {
        Workers::shared().post([tasks = tasks_.get(), task = std::move(task)] {
            bool cancelled = false;
            {
                std::lock_guard lock(tasks->mutex);
                cancelled = tasks->cancelled;
            }
            if (!cancelled) task();
            std::lock_guard lock(tasks->mutex);
            --tasks->running;
            tasks->ended.notify_all();
        });
    } catch (...) {
        // A task that was not posted will never end: waiting must not count it.
        std::lock_guard lock(tasks_->mutex);
        --tasks_->running;
        throw;
    }
}

void TaskGroup::wait() {
    std::unique_lock lock(tasks_->mutex);
    tasks_->ended.wait(lock, [this] { return tasks_->running == 0; });
    tasks_->cancelled = false;
}

void TaskGroup::cancel() {
    std::lock_guard lock(tasks_->mutex);
    tasks_->cancelled = true;
}

void forEachPiece(size_t count, size_t grain, const std::function<void(size_t, size_t)>& body) {
    const size_t pieces = std::clamp<size_t>(count / std::max<size_t>(grain, 1), 1, usableCores());
    TaskGroup group;
    for (size_t piece = 1; piece < pieces; ++piece) {
        group.run([&body, begin = count * piece / pieces, end = count * (piece + 1) / pieces] {
            body(begin, end);
        });
    }
    body(0, count / pieces);
    group.wait();
}

#include "app/mainThread.h"

#include <QCoreApplication>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// One piece of work handed over, shared by the caller and the main thread.
struct HandedOver {
    std::function<void()> work;
    std::mutex lock;
    std::condition_variable_any changed;
    bool done = false;  // guarded by lock
};

}  // namespace

bool onMainThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

bool runOnMainThread(std::function<void()> work, const std::stop_token& stop) {
    if (onMainThread()) {
        work();
        return true;
    }
    auto handedOver = std::make_shared<HandedOver>();
    handedOver->work = std::move(work);
    // A stop is asked for on the main thread, so the main thread alone decides whether the work
    // begins.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [handedOver, stop] {
            if (stop.stop_requested()) return;
            handedOver->work();
            const std::lock_guard lock(handedOver->lock);
            handedOver->done = true;
            handedOver->changed.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(handedOver->lock);
    return handedOver->changed.wait(lock, stop, [&] { return handedOver->done; });
}

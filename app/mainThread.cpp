#include "app/mainThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace {

// One piece of work handed over, shared by the caller and the main thread.
struct HandedOver {
    std::function<void()> work;
    std::stop_token stop;
    std::mutex lock;
    std::condition_variable_any changed;
    bool done = false;  // guarded by lock
};

// The work handed over and not yet taken by the main thread. It travels through this queue, under
// its own lock, rather than inside the posted event: the event loop's locks are the toolkit's own,
// which ThreadSanitizer cannot see, so only this lock orders the caller's writes before the main
// thread's reads.
std::mutex queueLock;
std::deque<std::shared_ptr<HandedOver>> queue;  // guarded by queueLock

std::shared_ptr<HandedOver> takeHandedOver() {
    const std::lock_guard lock(queueLock);
    std::shared_ptr<HandedOver> next = std::move(queue.front());
    queue.pop_front();
    return next;
}

// Runs on the main thread, once per piece handed over. A stop is asked for on the main thread,
// so the main thread alone decides whether the work begins.
void runHandedOver() {
    const std::shared_ptr<HandedOver> handedOver = takeHandedOver();
    if (handedOver->stop.stop_requested()) return;
    handedOver->work();
    const std::lock_guard lock(handedOver->lock);
    handedOver->done = true;
    handedOver->changed.notify_all();
}

// Takes, on the main thread, one piece of work for each event posted to it. The events are made,
// delivered and deleted inside the toolkit, so nothing of this program's own code touches memory
// that travels between the threads outside queueLock.
class HandOverReceiver : public QObject {
public:
    static inline const QEvent::Type HAND_OVER =
        static_cast<QEvent::Type>(QEvent::registerEventType());

protected:
    void customEvent(QEvent* event) override {
        if (event->type() == HAND_OVER) runHandedOver();
    }
};

HandOverReceiver* makeHandOverReceiver() {
    auto* made = new HandOverReceiver;
    made->moveToThread(QCoreApplication::instance()->thread());
    return made;
}

// Made by the first caller from another thread and moved to the main thread. Never destroyed, so
// that a hand-over while the process exits still finds it.
HandOverReceiver& handOverReceiver() {
    static HandOverReceiver* const receiver = makeHandOverReceiver();
    return *receiver;
}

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
    handedOver->stop = stop;
    {
        const std::lock_guard lock(queueLock);
        queue.push_back(handedOver);
    }
    QCoreApplication::postEvent(&handOverReceiver(), new QEvent(HandOverReceiver::HAND_OVER));
    std::unique_lock lock(handedOver->lock);
    return handedOver->changed.wait(lock, stop, [&] { return handedOver->done; });
}

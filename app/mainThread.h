// Work that another thread hands to the main thread, the one that runs the window, and waits for.
// A caller stops waiting once its stop token is asked to stop: work that has not yet begun is
// then dropped, and work that has begun runs on to its end without it.
#pragma once

#include <functional>
#include <stop_token>

// Whether the calling thread is the main thread.
bool onMainThread();

// Runs `work` on the main thread: at once when called there, else from the main thread's event
// loop while the caller waits. True when `work` ran to its end while the caller waited; false
// once `stop` is asked to stop. Whatever `work` uses must outlive it, since it may end after the
// caller has stopped waiting.
bool runOnMainThread(std::function<void()> work, const std::stop_token& stop);

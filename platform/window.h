// A window as the drawing code sees it: something that paint messages can be posted to from any
// thread. The window toolkit implements it; tests record what is posted.
#pragma once

class PlatformWindow {
public:
    // Queues a paint message for the window's own thread and returns at once. The message names
    // no region: the window repaints only what is invalid when it handles it.
    virtual void postPaintMessage() = 0;

protected:
    ~PlatformWindow() = default;
};

using WindowHandle = PlatformWindow*;

// Posts a paint message to `window`; a null window gets nothing.
inline void postPaintMessage(WindowHandle window) {
    if (window) window->postPaintMessage();
}

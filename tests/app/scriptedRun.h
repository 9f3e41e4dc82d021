// Drives one run of the program from inside its event loops. Each step waits until it is ready,
// then acts from a timer of its own, so an action may open a modal dialog while the following
// steps go on inside the dialog's loop. A run stuck at a step for SAFETY_SECONDS fails the test,
// closes every modal dialog and notice and destroys the window, so it never hangs.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "display/gifDisplayer.h"
#include "platform/surface.h"

class ScriptedRun {
public:
    static constexpr int SAFETY_SECONDS = 30;

    // Adds a step that acts once `ready` holds.
    ScriptedRun& then(std::string name, std::function<bool()> ready, std::function<void()> act);
    // Runs the program's start-up, message loop and shutdown with the steps; returns its exit
    // code.
    int run();

private:
    struct Step {
        std::string name;
        std::function<bool()> ready;
        std::function<void()> act;
    };
    void poll();
    void abandon();

    std::vector<Step> steps_;
    size_t next_ = 0;
};

// Conditions and looks shared by the scripts.
bool windowShown();
// The modal widget on top when it is a `T`, else null.
template <typename T>
T* activeModal() {
    return dynamic_cast<T*>(QApplication::activeModalWidget());
}
bool noModal();
// The notice that is up, null when none is: notices are modal to nothing.
QMessageBox* shownNotice();
// Sends a key press and release to `widget` from the event loop, so that a dialog it opens may
// run its loop while the script goes on.
void pressLater(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// A pixel of the window surface, 0 when it is off the surface.
Pixel windowPixel(int x, int y);
// What the window's background shows: the system window color, white in the toolkit's default
// palette.
constexpr Pixel WINDOW_COLOR = 0xFFFFFFFF;
// A pixel of the client area as the screen shows it.
Pixel screenPixel(int x, int y);

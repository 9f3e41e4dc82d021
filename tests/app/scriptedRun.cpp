/*
 * Polls the queue of steps every 5 ms while runTessaview() runs, and starts at most one step per
 * tick through a zero-delay timer. The index next_ holds the progress: poll() moves it on before
 * the step acts, and abandon() sets it to the end so that no further step starts. The free
 * functions below serve the scripts as conditions, as a way to send keys and as pixel readers.
 */
#include "tests/app/scriptedRun.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "app/shell.h"

ScriptedRun& ScriptedRun::then(std::string name, std::function<bool()> ready,
                               std::function<void()> act) {
    steps_.push_back({std::move(name), std::move(ready), std::move(act)});
    return *this;
}

int ScriptedRun::run() {
    QTimer poller;
    QObject::connect(&poller, &QTimer::timeout, [this] { poll(); });
    poller.start(5);
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [this] { abandon(); });
    safety.start(SAFETY_SECONDS * 1000);
    return runTessaview();
}

void ScriptedRun::poll() {
    if (next_ >= steps_.size() || !steps_[next_].ready()) return;
    // The index goes up before the action runs, so a poll inside a dialog's loop already looks at
    // the following step. The action gets its own timer because Qt does not fire a timer again
    // while its slot is still running.
    QTimer::singleShot(0, steps_[next_++].act);
}

void ScriptedRun::abandon() {
    ADD_FAILURE() << "the run got stuck before step "
                  << (next_ < steps_.size() ? steps_[next_].name : std::string("(all done)"));
    next_ = steps_.size();
    // Closing one dialog may uncover another, so the top one is looked up afresh each time; ten
    // tries bound the loop if one refuses to close.
    for (int tries = 0; tries < 10 && !noModal(); ++tries)
        QApplication::activeModalWidget()->close();
    for (int tries = 0; tries < 10 && shownNotice(); ++tries) shownNotice()->close();
    if (mainWindow) destroyWindow(mainWindow);
}

bool windowShown() {
    return mainWindow && mainWindow->isVisible();
}

bool noModal() {
    return !QApplication::activeModalWidget();
}

QMessageBox* shownNotice() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) return box;
    }
    return nullptr;
}

void pressLater(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QTimer::singleShot(0, [widget, key, modifiers] { QTest::keyClick(widget, key, modifiers); });
}

Pixel windowPixel(int x, int y) {
    Pixel pixel = 0;
    readPixelBlock(windowDc, x, y, {&pixel, 1, 1});
    return pixel;
}

Pixel screenPixel(int x, int y) {
    // x and y count from the client area's corner but grabWindow() counts from the window's, so
    // the offset between the two is added.
    const QPoint corner = mainWindow->clientArea->mapTo(mainWindow, QPoint(0, 0));
    const QImage shown = mainWindow->screen()
                             ->grabWindow(mainWindow->winId(), corner.x() + x, corner.y() + y, 1, 1)
                             .toImage();
    return shown.isNull() ? 0 : shown.pixel(0, 0);
}

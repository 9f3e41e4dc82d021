// The main window and its client area. The client area's picture is the window surface: every
// region Qt asks it to paint is drawn from the surface's pixels, and whatever is drawn on the
// surface, from any thread, reaches the screen at once. The window keeps its own invalid region,
// the part that needs the paint handler: all of the client area when it is first shown and after
// every resize. The window hands Qt's events on to mainWindowProc as its messages.
#pragma once

#include <QMainWindow>
#include <QPalette>
#include <QRegion>
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/surface.h"
#include "platform/window.h"

enum WindowMessage : uint32_t {
    WM_DESTROY = 2,
    WM_PAINT = 15,
    WM_INITDIALOG = 0x0110,
    WM_COMMAND = 0x0111,
    WM_START_GIFS = 10401,  // posted; in Qt's range of user event types
};

// What a main window is made from.
struct WindowClass {
    bool redrawOnResize = false;  // the whole client area is invalid after every resize
    QIcon icon;
    QIcon smallIcon;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    QPalette::ColorRole background = QPalette::Window;
    int menu = 0;
    QString className;
};

class MainWindow;

// The window's title while the images are paused: `title` and that they are.
QString pausedTitle(const QString& title);

// What the paint handler draws on: the window surface, clipped to the region being painted.
struct PaintDc {
    DeviceContext* dc = nullptr;
    QRegion region;

    // Fills the part of `rect` inside the region.
    void fill(const Rect& rect, Brush brush) const;
};

class ClientArea : public QWidget {
public:
    ClientArea(MainWindow& window, const WindowClass& windowClass);

    // Makes the window surface, as large as the client area, and returns its drawing context.
    // The surface grows with the client area, and keeps the area's top rows where it would pass
    // the surface limit.
    DeviceContext* getDc();
    void releaseDc();
    // The invalid region, erased with the background color; the region is valid afterwards.
    PaintDc beginPaint();
    bool needsPaint() const { return !invalid_.isEmpty(); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Any thread: records what changed on the surface and asks for it to be shown.
    void surfaceChanged(const Rect& changed);
    QRegion takeChanged();
    QColor backgroundColor() const;

    MainWindow& window_;
    const WindowClass& class_;
    std::unique_ptr<WindowSurface> surface_;
    QRegion invalid_;
    std::mutex changedLock_;
    QRegion changed_;  // guarded by changedLock_; a repaint of it is queued while it is not empty
};

class MainWindow : public QMainWindow, public PlatformWindow {
public:
    // `clientSize` is the client area's first size, within the screen's free area.
    MainWindow(const WindowClass& windowClass, const QString& title, QSize clientSize);

    // Any thread: queues a WM_PAINT for the window.
    void postPaintMessage() override;

    ClientArea* clientArea;
    bool destroyed = false;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Space pauses every image or resumes them, once however long it is held, the title saying
    // whether they are paused; while they are paused, the Right arrow and '.' move every image on
    // by one frame, the Left arrow and ',' back by one.
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void addMenu(int id);
    // Whether a key press repeats a key held down. The X server repeats a held key as a release
    // and a press at one time, which the toolkit marks as repeats only when it finds the two
    // queued together; on a busy machine it may read the release alone and mark neither.
    bool repeatsHeldKey(const QKeyEvent& press) const;

    // The last key released and when, in the window system's time (0 where it gives none).
    int lastReleasedKey_ = 0;
    uint64_t lastReleaseTime_ = 0;
};

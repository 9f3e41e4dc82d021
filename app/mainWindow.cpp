/*
 * Connects Qt's events to mainWindowProc and copies the window surface to the screen. Two regions
 * drive the painting. Drawing on the surface adds to changed_ and queues one event, on which the
 * main thread repaints that region from the surface's pixels. invalid_ holds what the paint
 * handler still has to draw: paintEvent sends WM_PAINT when the exposed part touches it, and
 * beginPaint empties it. Until getDc has made a surface, the client area shows only its background
 * color.
 */
#include "app/mainWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <algorithm>

#include "app/resources.h"
#include "app/shell.h"
#include "display/animationScheduler.h"

namespace {

// Qt gives out a different number at each call, so these two cannot be taken for each other or for
// the event type registered for work handed to the main thread.
const QEvent::Type SURFACE_CHANGED = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type PAINT_MESSAGE = static_cast<QEvent::Type>(QEvent::registerEventType());

// Rect's right and bottom lie one past the last pixel, while QRect::right() is the last pixel
// itself. Adding the width keeps the size: a QRect 10 wide at 0 gives a right of 10, not 9.
Rect rectOf(const QRect& rect) {
    return {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
}

QRect qRectOf(const Rect& rect) {
    return {static_cast<int>(rect.left), static_cast<int>(rect.top),
            static_cast<int>(rect.right - rect.left), static_cast<int>(rect.bottom - rect.top)};
}

Color colorOf(const QColor& color) {
    return rgbColor(static_cast<uint8_t>(color.red()), static_cast<uint8_t>(color.green()),
                    static_cast<uint8_t>(color.blue()));
}

// Qt takes every size of a window's icon from one set: the small icon gives the smallest size,
// the icon the larger ones.
QIcon windowIconOf(const WindowClass& windowClass) {
    QIcon icon;
    icon.addPixmap(windowClass.smallIcon.pixmap(16));
    for (const int size : {32, 48}) icon.addPixmap(windowClass.icon.pixmap(size));
    return icon;
}

}  // namespace

QString pausedTitle(const QString& title) {
    return title + QStringLiteral(" \u2014 paused");
}

void PaintDc::fill(const Rect& rect, Brush brush) const {
    // The rectangles of a QRegion do not overlap, so each pixel is filled once, and a rectangle
    // wholly outside the region draws nothing.
    for (const QRect& part : region.intersected(qRectOf(rect))) fillRect(dc, rectOf(part), brush);
}

// Only a reference to the window class is kept, so the class has to outlive the client area.
ClientArea::ClientArea(MainWindow& window, const WindowClass& windowClass)
    : QWidget(&window), window_(window), class_(windowClass) {
    // paintEvent covers every pixel it is asked for, so Qt need not erase the area first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(class_.cursor);
}

DeviceContext* ClientArea::getDc() {
    // A further call makes a new surface and destroys the one before it.
    surface_ = std::make_unique<WindowSurface>(
        width(), height(), [this](const Rect& changed) { surfaceChanged(changed); });
    return surface_->dc();
}

void ClientArea::releaseDc() {
    surface_.reset();
}

PaintDc ClientArea::beginPaint() {
    // Emptying invalid_ here is what ends the need to paint: a WM_PAINT handler that did not call
    // beginPaint would be sent the message again at the next paint of that part. The context is
    // null while there is no surface.
    PaintDc paint{surface_ ? surface_->dc() : nullptr, std::exchange(invalid_, QRegion())};
    paint.fill(rectOf(paint.region.boundingRect()), createSolidBrush(colorOf(backgroundColor())));
    return paint;
}

QColor ClientArea::backgroundColor() const {
    return palette().color(class_.background);
}

void ClientArea::surfaceChanged(const Rect& changed) {
    const std::lock_guard lock(changedLock_);
    // Only the change that finds the region empty posts an event. Three changes made before the
    // main thread gets to it cause one repaint of all three.
    const bool queued = !changed_.isEmpty();
    changed_ += qRectOf(changed);
    // Ahead of other events, so each copy reaches the screen within its tick.
    if (!queued)
        QCoreApplication::postEvent(this, new QEvent(SURFACE_CHANGED), Qt::HighEventPriority);
}

QRegion ClientArea::takeChanged() {
    // The region is taken and emptied under one lock, so a change that comes later finds it empty
    // and posts a new event.
    const std::lock_guard lock(changedLock_);
    return std::exchange(changed_, QRegion());
}

bool ClientArea::event(QEvent* event) {
    if (event->type() != SURFACE_CHANGED) return QWidget::event(event);
    // repaint() paints before it returns, where update() would wait for a later event.
    repaint(takeChanged());
    return true;
}

void ClientArea::paintEvent(QPaintEvent* event) {
    // Comes before the copying below, so that what the handler draws on the surface is already in
    // this paint.
    if (event->region().intersects(invalid_)) mainWindowProc(&window_, WM_PAINT);
    QPainter painter(this);
    // A tick draws the images one over another: the screen takes the surface between two ticks,
    // never with a lower image drawn and the one over it not yet.
    const AnimationLock betweenTicks;
    for (const QRect& part : event->region()) {
        // At 32 bits a pixel the image's rows have no padding, so it can be filled as one block of
        // width by height pixels.
        QImage picture(part.size(), QImage::Format_RGB32);
        picture.fill(backgroundColor());
        if (surface_) {
            readPixelBlock(surface_->dc(), part.x(), part.y(),
                           {reinterpret_cast<Pixel*>(picture.bits()), part.width(), part.height()});
        }
        painter.drawImage(part.topLeft(), picture);
    }
}

void ClientArea::resizeEvent(QResizeEvent* event) {
    if (surface_) surface_->grow(width(), height());
    // Replaces the region rather than adding to it, since the whole area, already at its new size,
    // covers whatever was invalid.
    if (class_.redrawOnResize) invalid_ = rect();
    QWidget::resizeEvent(event);
}

MainWindow::MainWindow(const WindowClass& windowClass, const QString& title, QSize clientSize)
    : clientArea(new ClientArea(*this, windowClass)) {
    setWindowTitle(title);
    setWindowIcon(windowIconOf(windowClass));
    setCentralWidget(clientArea);
    addMenu(windowClass.menu);
    // Measured after addMenu, because the bar's height depends on its entries. With 1080 free rows
    // and a bar of 22, the client area gets at most 1058.
    const QSize menu(0, menuBar()->sizeHint().height());
    const QSize fitted = clientSize.boundedTo(screen()->availableGeometry().size() - menu);
    // The client area has its size before the window is laid out, when it is first shown.
    clientArea->resize(fitted);
    resize(fitted + menu);
}

void MainWindow::addMenu(int id) {
    for (const MenuPopup& popup : loadMenu(id)) {
        QMenu* menu = menuBar()->addMenu(popup.text);
        for (const MenuItem& item : popup.items) {
            // The command is copied into the lambda, since the list from loadMenu is gone after
            // the loop.
            connect(menu->addAction(item.text), &QAction::triggered, this,
                    [this, command = item.command] { mainWindowProc(this, WM_COMMAND, command); });
        }
    }
}

void MainWindow::postPaintMessage() {
    // Qt deletes the event after delivery. The WM_PAINT it leads to is sent even if nothing is
    // invalid.
    QCoreApplication::postEvent(this, new QEvent(PAINT_MESSAGE));
}

bool MainWindow::event(QEvent* event) {
    // This message's number serves directly as the event type. WM_PAINT's 15 lies among Qt's own
    // types, which is why a posted paint travels as PAINT_MESSAGE.
    if (event->type() == QEvent::Type(WM_START_GIFS)) {
        mainWindowProc(this, WM_START_GIFS);
        return true;
    }
    if (event->type() == PAINT_MESSAGE) {
        mainWindowProc(this, WM_PAINT);
        return true;
    }
    return QMainWindow::event(event);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    // With Ctrl, Alt or Meta held, a key is the menu's or an accelerator's.
    const bool plain =
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    const int key = event->key();
    if (plain && key == Qt::Key_Space) {
        // A held Space would pause and resume over and over.
        if (!repeatsHeldKey(*event)) {
            // The title is built from the global string each time, so the suffix never piles up.
            // The "::" is needed because QWidget::windowTitle() hides that global here.
            setWindowTitle(pauseOrResumeAnimation() ? pausedTitle(::windowTitle) : ::windowTitle);
        }
    } else if (plain && (key == Qt::Key_Right || key == Qt::Key_Period)) {
        // Repeats are not filtered out as they are for Space, so a held key goes on stepping.
        stepPausedAnimation();
    } else if (plain && (key == Qt::Key_Left || key == Qt::Key_Comma)) {
        stepPausedAnimationBack();
    } else {
        QMainWindow::keyPressEvent(event);
    }
}

void MainWindow::keyReleaseEvent(QKeyEvent* event) {
    lastReleasedKey_ = event->key();
    lastReleaseTime_ = event->timestamp();
    QMainWindow::keyReleaseEvent(event);
}

bool MainWindow::repeatsHeldKey(const QKeyEvent& press) const {
    if (press.isAutoRepeat()) return true;
    // A release and a press of one key both at time 5000 are a repeat; a press at 5040 is a new
    // one. Time 0 is ruled out because, where no times are given, every second press of a key
    // would otherwise match.
    return press.timestamp() != 0 && press.key() == lastReleasedKey_ &&
           press.timestamp() == lastReleaseTime_;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    destroyWindow(this);
}

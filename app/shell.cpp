#include "app/shell.h"

#include <QCoreApplication>
#include <QShortcut>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/aboutBox.h"
#include "app/imagePlaces.h"
#include "app/mainThread.h"
#include "app/notice.h"
#include "app/resources.h"
#include "display/animationScheduler.h"
#include "platform/drivePath.h"
#include "platform/messageBox.h"
#include "platform/wholeFile.h"

QApplication* appInstance = nullptr;
QString windowTitle;
QString windowClassName;
WindowClass mainWindowClass;
MainWindow* mainWindow = nullptr;
DeviceContext* windowDc = nullptr;
std::unique_ptr<gifDisplayer> firstDisplayer;
std::unique_ptr<gifDisplayer> secondDisplayer;
std::unique_ptr<gifDisplayer> thirdDisplayer;
std::string firstGifPath = "C:\\forGif.GIF";
std::string secondGifPath = "C:\\forGif2.GIF";
std::string thirdGifPath = "C:\\forGif3.GIF";
PlayMode playMode;
size_t filesNamed = 0;
size_t filesNotShown = 0;

namespace {

// One of the three images: its displayer, its file and its place.
struct ShownImage {
    std::unique_ptr<gifDisplayer>& displayer;
    const std::string& path;
    const ImagePlace& place;
};

std::array<ShownImage, 3> shownImages() {
    return {{{firstDisplayer, firstGifPath, IMAGE_PLACES[0]},
             {secondDisplayer, secondGifPath, IMAGE_PLACES[1]},
             {thirdDisplayer, thirdGifPath, IMAGE_PLACES[2]}}};
}

// The width and height of the logical screen of a GIF file the reader takes, from its first
// bytes; nothing for any other file.
std::optional<QSize> logicalScreenSize(const std::filesystem::path& file) {
    constexpr size_t HEADER_SIZE = 6;
    const std::optional<std::vector<uint8_t>> start = readFileStart(file, HEADER_SIZE + 4);
    if (!start || start->size() < HEADER_SIZE + 4 ||
        gifHeaderRefusal(*start, playMode.asStored) != LoadFailure::Reason::None) {
        return std::nullopt;
    }
    const uint8_t* size = start->data() + HEADER_SIZE;
    return QSize(size[0] | size[1] << 8, size[2] | size[3] << 8);
}

// The client area's first size: the default, or as much more as the images need to show whole
// at their places and scales.
QSize firstClientSize() {
    const std::filesystem::path driveC = samplesFolder();
    QSize size(DEFAULT_CLIENT_WIDTH, DEFAULT_CLIENT_HEIGHT);
    for (const ShownImage& image : shownImages()) {
        if (const std::optional<QSize> screen =
                logicalScreenSize(resolveDrivePath(image.path, driveC))) {
            const ImagePlace& place = image.place;
            size = size.expandedTo(QSize(place.originX, place.originY) + *screen * place.scale);
        }
    }
    return size;
}

bool constructDisplayers() {
    try {
        for (const ShownImage& image : shownImages()) {
            image.displayer = std::make_unique<gifDisplayer>();
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Asked to stop when the window is destroyed: the open in progress stops at its next image or
// frame, the opens after it are abandoned, and nothing more is handed to the main thread.
std::stop_source openingStop;
// Opens and starts the three images, from WM_START_GIFS until it has started the third or
// stopped.
std::thread openingThread;

// One line on standard error: the program, the file as it was named, and why it did not load.
void tellLoadFailure(const std::string& file, const LoadFailure& failure) {
    const std::string line = "tessaview: " + file + ": " + describeLoadFailure(failure) + "\n";
    std::fputs(line.c_str(), stderr);
}

// The opening thread: each image is opened here and started on the main thread, which paints,
// plays and takes the user's input meanwhile. Each start is waited for before the next open, so
// that a later image's backdrop holds the earlier images it overlaps.
void openAndStartGifs(MainWindow* window, const std::filesystem::path& driveC,
                      const std::stop_token& stop) {
    const std::array<ShownImage, 3> images = shownImages();
    for (size_t i = 0; i < images.size(); ++i) {
        const ShownImage& image = images[i];
        gifDisplayer* displayer = image.displayer.get();
        displayer->openStop = stop;
        gifLoadRequest request{resolveDrivePath(image.path, driveC),
                               windowDc,
                               1,
                               window,
                               image.place.scale,
                               image.place.originX,
                               image.place.originY,
                               playMode};
        if (i < filesNamed) {
            request.tellFailure = [file = image.path](const LoadFailure& failure) {
                tellLoadFailure(file, failure);
            };
        }
        displayer->open(std::move(request));
        if (!runOnMainThread([displayer] { displayer->startAnimation(); }, stop)) return;
    }
    if (filesNotShown > 0) showMessageBox(FILES_NOT_SHOWN_NOTICE, windowTitle.toStdString());
}

void startGifs(MainWindow* window) {
    openingThread = std::thread(openAndStartGifs, window, samplesFolder(), openingStop.get_token());
}

void stopOpening() {
    openingStop.request_stop();
    if (openingThread.joinable()) openingThread.join();
}

// The toolkit ends the process itself, by exit(), when the connection to the display breaks. The
// opening and the playing end first: a thread object still joinable would abort the process, and
// a thread still running would outlive what it uses. Once the program has ended them, this finds
// nothing left to end.
void endThreadsAtExit() {
    stopOpening();
    shutDownDisplayers();
    waitForAnimationThreads();
}

// The keys go to the dialog still up, else to the main window: nothing else gives them back when
// no window manager runs.
void giveKeysBack() {
    QWidget* next = QApplication::activeModalWidget();
    if (!next) next = mainWindow;
    if (next) next->activateWindow();
}

// Notices are shown on the main thread; a notice raised on the opening thread holds that thread
// until it is dismissed, or until the window is destroyed, which stops the opening.
void showNotice(std::string_view text, std::string_view caption) {
    runOnMainThread(
        [text = std::string(text), caption = std::string(caption)] {
            showQtMessageBox(text, caption);
            giveKeysBack();
        },
        openingStop.get_token());
}

void paint(MainWindow* window) {
    const PaintDc paintDc = window->clientArea->beginPaint();
    for (const Rect& square : SQUARES) paintDc.fill(square, createSolidBrush(SQUARE_COLOR));
}

void command(MainWindow* window, int id) {
    if (id == ABOUT_COMMAND) {
        dialogBox(ABOUT_DIALOG, window, aboutDialogProc);
        giveKeysBack();
    } else if (id == EXIT_COMMAND) {
        destroyWindow(window);
    }
}

void destroyed(MainWindow* window) {
    QCoreApplication::exit(0);
    dismissNotices();
    stopOpening();
    for (const ShownImage& image : shownImages()) image.displayer->close();
    window->clientArea->releaseDc();
    windowDc = nullptr;
}

// Paints the window once now when any of it needs painting.
void updateWindow(MainWindow* window) {
    if (window->clientArea->needsPaint()) mainWindowProc(window, WM_PAINT);
}

void installAccelerators(MainWindow* window, int id) {
    for (const Accelerator& accelerator : loadAccelerators(id)) {
        const QKeySequence key(
            QKeyCombination(accelerator.modifier, Qt::Key(accelerator.character)));
        QObject::connect(
            new QShortcut(key, window), &QShortcut::activated, window,
            [window, id = accelerator.command] { mainWindowProc(window, WM_COMMAND, id); });
    }
}

}  // namespace

std::array<std::string*, 3> gifPaths() {
    return {&firstGifPath, &secondGifPath, &thirdGifPath};
}

std::filesystem::path samplesFolder() {
    const std::filesystem::path installed =
        std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) /
        TESSAVIEW_INSTALLED_SAMPLES;
    std::error_code error;
    if (std::filesystem::is_directory(installed, error)) return installed.lexically_normal();
    return TESSAVIEW_SOURCE_SAMPLES;
}

int runTessaview() {
    openingStop = std::stop_source();
    setMessageBoxPresenter(showNotice);
    windowTitle = loadString(TITLE_STRING);
    windowClassName = loadString(CLASS_NAME_STRING);
    registerMainWindowClass(qApp);
    if (!initMainWindow(qApp)) return 0;
    installAccelerators(mainWindow, MAIN_ACCELERATORS);
    static std::once_flag endThreadsAtExitRegistered;
    std::call_once(endThreadsAtExitRegistered, [] { std::atexit(endThreadsAtExit); });
    const int exitCode = QApplication::exec();
    stopOpening();
    shutDownDisplayers();
    // The destroyed window is deleted before the program returns.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    waitForAnimationThreads();
    return exitCode;
}

void registerMainWindowClass(QApplication* instance) {
    // The background is the system window color, which the toolkit's palette holds as Base (its
    // Window role is the color of dialogs and frames).
    mainWindowClass = {true,           loadIcon(APP_ICON), loadIcon(SMALL_ICON), Qt::ArrowCursor,
                       QPalette::Base, MAIN_MENU,          windowClassName};
    // The class name is the windows' X11 class, both its instance and its class part.
    instance->setApplicationName(mainWindowClass.className);
    qputenv("RESOURCE_NAME", mainWindowClass.className.toUtf8());
    instance->setQuitOnLastWindowClosed(false);
}

int initMainWindow(QApplication* instance) {
    appInstance = instance;
    const QSize clientSize = firstClientSize();
    mainWindow = new MainWindow(mainWindowClass, windowTitle, clientSize);
    windowDc = mainWindow->clientArea->getDc();
    const bool constructed = constructDisplayers();
    QCoreApplication::postEvent(mainWindow, new QEvent(QEvent::Type(WM_START_GIFS)));
    if (!constructed) return 0;
    // Images larger than the screen's free area get all of it, the window's frame included.
    if (mainWindow->clientArea->size() == clientSize) {
        mainWindow->show();
    } else {
        mainWindow->showMaximized();
    }
    // Nothing activates a new window when no window manager runs.
    mainWindow->activateWindow();
    updateWindow(mainWindow);
    return 1;
}

int64_t mainWindowProc(MainWindow* window, WindowMessage message, int commandId) {
    switch (message) {
        case WM_START_GIFS:
            startGifs(window);
            break;
        case WM_PAINT:
            paint(window);
            break;
        case WM_COMMAND:
            command(window, commandId);
            break;
        case WM_DESTROY:
            destroyed(window);
            break;
        default:
            break;
    }
    return 0;
}

void destroyWindow(MainWindow* window) {
    if (window->destroyed) return;
    window->destroyed = true;
    window->hide();
    mainWindowProc(window, WM_DESTROY);
    window->deleteLater();
    if (mainWindow == window) mainWindow = nullptr;
}

void shutDownDisplayers() {
    for (const ShownImage& image : shownImages()) {
        if (!image.displayer) continue;
        image.displayer->close();
        image.displayer.reset();
    }
}

// The application shell: the process-wide state of the program and the steps that start it, run
// its window and end it.
//
// Start-up: the window title and class name are loaded, the class is registered, the main window
// is made with its surface and the three displayers are constructed; WM_START_GIFS is posted and
// the window is shown and painted (squares only). In the message loop WM_START_GIFS starts the
// opening thread, which opens the three images in turn and has the main thread start each one
// before it opens the next, so the first plays while the others are opened and the window takes
// its input meanwhile. Notices are shown on the main thread, in file order, each holding the
// opening thread until it is dismissed. Shutdown: destroying the window ends the loop, stops the
// opening thread (an open in progress stops at its next image or frame, and the rest are not
// begun), closes the three displayers in order and then releases the window surface; after the
// loop the displayers are deleted.
#pragma once

#include <QApplication>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "app/mainWindow.h"
#include "display/gifDisplayer.h"
#include "display/playMode.h"
#include "platform/surface.h"

extern QApplication* appInstance;
extern QString windowTitle;
extern QString windowClassName;
extern WindowClass mainWindowClass;
extern MainWindow* mainWindow;   // null once destroyed
extern DeviceContext* windowDc;  // the main window's surface; the target of all three images
extern std::unique_ptr<gifDisplayer> firstDisplayer;
extern std::unique_ptr<gifDisplayer> secondDisplayer;
extern std::unique_ptr<gifDisplayer> thirdDisplayer;
extern std::string firstGifPath;
extern std::string secondGifPath;
extern std::string thirdGifPath;
// How every image is played, as the command line asks.
extern PlayMode playMode;
// How many of the images, from the first, are files named on the command line; the others are
// samples. Why a named file does not load is told on standard error.
extern size_t filesNamed;
// Files named past the third; a notice says that they are not shown.
extern size_t filesNotShown;
inline constexpr const char* FILES_NOT_SHOWN_NOTICE =
    "Tessaview plays at most three images at once: only the first three files are shown.";

// The client area's size when the window first shows: every sample in full, with a margin. With
// files named it is as large as every image needs, within the screen's free area.
inline constexpr int DEFAULT_CLIENT_WIDTH = 480;
inline constexpr int DEFAULT_CLIENT_HEIGHT = 380;

// The three squares of the paint handler, and their outline and fill.
inline constexpr std::array<Rect, 3> SQUARES = {
    {{50, 50, 150, 150}, {150, 150, 250, 250}, {250, 250, 350, 350}}};
inline constexpr Color SQUARE_COLOR = rgbColor(70, 125, 200);

// The three paths, first to third.
std::array<std::string*, 3> gifPaths();
// The folder that stands for drive C: the installed samples beside the program when there are
// any, else the samples of the source tree it was built from.
std::filesystem::path samplesFolder();

// The entry point's steps once the application object exists: start-up, the message loop,
// shutdown. Returns the exit code, 0.
int runTessaview();

void registerMainWindowClass(QApplication* instance);
// 1 when the window and the displayers were made and the window is shown, else 0.
int initMainWindow(QApplication* instance);
// The window procedure: `command` is a WM_COMMAND's command. Returns 0.
int64_t mainWindowProc(MainWindow* window, WindowMessage message, int command = 0);
// Sends WM_DESTROY to the window, then deletes it; a window is destroyed once.
void destroyWindow(MainWindow* window);
void shutDownDisplayers();

// What the window shows: the notices for files that cannot be read, the squares, the images at
// their places and scales in slot order, their frames as they advance, the samples, and the
// paint handler after a resize. The animation runs for real; the tick count is held still so that
// frames advance only when a test moves it on.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>
#include <thread>

#include "app/aboutBox.h"
#include "app/shell.h"
#include "display/animationScheduler.h"
#include "encode/gifWriter.h"
#include "platform/tickCount.h"
#include "tests/app/scriptedRun.h"

namespace {

constexpr Pixel SQUARE = pixelOfColor(SQUARE_COLOR);

// Plays the files a test names, with the tick count held still; puts the defaults back after.
class PlayTest : public testing::Test {
protected:
    PlayTest() { setTestTickCount(1000); }
    ~PlayTest() override {
        useSteadyTickCount();
        const auto paths = gifPaths();
        for (size_t i = 0; i < paths.size(); ++i) *paths[i] = DEFAULT_PATHS[i];
        filesNamed = 0;
        filesNotShown = 0;
        std::filesystem::remove_all(folder_);
    }

    // Plays `files` as if named on the command line.
    void play(const std::array<std::string, 3>& files) {
        const auto paths = gifPaths();
        for (size_t i = 0; i < paths.size(); ++i) *paths[i] = files[i];
        filesNamed = files.size();
    }

    // Writes `gif` to a file of the test's own folder and returns its path.
    std::string write(const std::string& name, const GifWriter& gif) {
        std::filesystem::create_directories(folder_);
        const std::filesystem::path path = folder_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(gif.bytes().data()),
                   static_cast<std::streamsize>(gif.size()));
        return path;
    }

    static constexpr std::array<const char*, 3> DEFAULT_PATHS = {
        "C:\\forGif.GIF", "C:\\forGif2.GIF", "C:\\forGif3.GIF"};
    const std::filesystem::path folder_ =
        std::filesystem::temp_directory_path() / ("tessaview-app-test-" + std::to_string(getpid()));
};

std::array<gifDisplayer*, 3> displayers() {
    return {firstDisplayer.get(), secondDisplayer.get(), thirdDisplayer.get()};
}

bool registered(const gifDisplayer* displayer) {
    return animationSlots[static_cast<size_t>(displayer->slotIndex)] == displayer;
}

Rect placeOf(const gifDisplayer& d) {
    return {d.originX, d.originY, d.originX + d.imageWidth(), d.originY + d.imageHeight()};
}

bool inside(const Rect& r, int64_t x, int64_t y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

bool onAnImage(int64_t x, int64_t y) {
    const auto all = displayers();
    return std::any_of(all.begin(), all.end(),
                       [&](const gifDisplayer* d) { return inside(placeOf(*d), x, y); });
}

bool onASquare(int64_t x, int64_t y) {
    return std::any_of(SQUARES.begin(), SQUARES.end(),
                       [&](const Rect& r) { return inside(r, x, y); });
}

// Every pixel of the default client area that no image covers is a square's or the background.
void expectSquaresWhereNoImageIs() {
    int wrong = 0;
    for (int y = 0; y < DEFAULT_CLIENT_HEIGHT; ++y) {
        for (int x = 0; x < DEFAULT_CLIENT_WIDTH; ++x) {
            if (onAnImage(x, y)) continue;
            const Pixel expected = onASquare(x, y) ? SQUARE : WINDOW_COLOR;
            if (windowPixel(x, y) != expected && ++wrong <= 3) {
                ADD_FAILURE() << "at (" << x << ", " << y << ") " << std::hex << windowPixel(x, y)
                              << " instead of " << expected;
            }
        }
    }
}

// The lines of `text` that begin with `prefix`.
std::vector<std::string> linesStartingWith(const std::string& text, std::string_view prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(prefix)) lines.push_back(line);
    }
    return lines;
}

TEST_F(PlayTest, FilesThatCannotBeReadGiveANoticeEachInOrderAndTheWindowGoesOn) {
    const std::string empty = (folder_ / "empty.gif").string();
    play({"/nowhere/a.gif", "C:\\missing.gif", empty});
    write("empty.gif", GifWriter());
    testing::internal::CaptureStderr();
    ScriptedRun script;
    for (size_t k = 0; k < 3; ++k) {
        script.then(
            "notice " + std::to_string(k + 1), [] { return shownNotice() != nullptr; },
            [k] {
                QMessageBox* box = shownNotice();
                EXPECT_EQ(box->windowTitle(), "error");
                EXPECT_EQ(box->text(), "Could not load gif.");
                EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
                EXPECT_EQ(box->buttons().size(), 1);
                EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
                EXPECT_EQ(box->parentWidget(), nullptr);
                EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
                // Displayer k is being opened: those before it are started, those after it not.
                for (size_t i = 0; i < 3; ++i) EXPECT_EQ(registered(displayers()[i]), i < k) << i;
                box->button(QMessageBox::Ok)->click();
            });
    }
    std::thread drawer;
    script
        .then(
            "all three started", [] { return !shownNotice() && registered(thirdDisplayer.get()); },
            [&] {
                EXPECT_TRUE(windowShown());
                for (const gifDisplayer* d : displayers()) EXPECT_EQ(d->frameCount, 0);
                expectSquaresWhereNoImageIs();
                // What another thread draws on the window reaches the screen by itself.
                drawer = std::thread([] {
                    fillRect(windowDc, {400, 20, 420, 40}, createSolidBrush(rgbColor(255, 0, 0)));
                });
            })
        .then(
            "the drawing is on the screen",
            [] { return screenPixel(410, 30) == pixelOfColor(rgbColor(255, 0, 0)); },
            [] { destroyWindow(mainWindow); });
    EXPECT_EQ(script.run(), 0);
    drawer.join();
    // Standard error says why each did not load, naming the file as it was given.
    EXPECT_EQ(linesStartingWith(testing::internal::GetCapturedStderr(), "tessaview"),
              (std::vector<std::string>{"tessaview: /nowhere/a.gif: No such file or directory",
                                        "tessaview: C:\\missing.gif: No such file or directory",
                                        "tessaview: " + empty + ": Empty file"}));
}

// The samples are no files the user named: one that does not load gives its notice alone.
TEST_F(PlayTest, ASampleThatCannotBeReadIsToldOfInItsNoticeAlone) {
    play({DEFAULT_PATHS[0], DEFAULT_PATHS[1], "C:\\missing.gif"});
    filesNamed = 0;
    testing::internal::CaptureStderr();
    ScriptedRun script;
    script
        .then(
            "the notice", [] { return shownNotice() != nullptr; },
            [] { shownNotice()->button(QMessageBox::Ok)->click(); })
        .then(
            "all three started", [] { return !shownNotice() && registered(thirdDisplayer.get()); },
            [] { destroyWindow(mainWindow); });
    EXPECT_EQ(script.run(), 0);
    EXPECT_EQ(linesStartingWith(testing::internal::GetCapturedStderr(), "tessaview"),
              std::vector<std::string>{});
}

// Counts the notices the toolkit shows while it lives.
class NoticesShown : public QObject {
public:
    NoticesShown() { qApp->installEventFilter(this); }
    ~NoticesShown() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && !event->spontaneous() &&
            qobject_cast<QMessageBox*>(watched)) {
            ++count;
        }
        return false;
    }
};

// A notice is modal to nothing: with one up, the window's ways out end the program with 0, the
// notice goes with the window and the notices still to come are never shown.
TEST_F(PlayTest, WithANoticeUpTheWindowsWaysOutEndTheProgramAndTheNoticesToComeGoWithIt) {
    struct Case {
        const char* name;
        std::function<void(ScriptedRun&)> endTheWindow;
    };
    const auto ended = [] {
        EXPECT_EQ(mainWindow, nullptr);
        EXPECT_EQ(shownNotice(), nullptr);
    };
    const Case cases[] = {
        {"File > Exit by its keys",
         [&](ScriptedRun& script) {
             // As a click on the window would, with the notice still up.
             mainWindow->activateWindow();
             script
                 .then(
                     "the window is active",
                     [] { return QApplication::activeWindow() == mainWindow; },
                     [] {
                         // Through the window system, which holds back the input of a window
                         // that a modal one blocks.
                         QTest::keyClick(mainWindow->windowHandle(), Qt::Key_F, Qt::AltModifier);
                     })
                 .then(
                     "Alt+F opens File",
                     [] {
                         auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                         return menu && menu->title() == "&File";
                     },
                     [&] {
                         QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_X);
                         ended();
                     });
         }},
        {"the close button",
         [&](ScriptedRun&) {
             mainWindow->close();
             ended();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Three files that cannot be read and one too many: four notices, one after another.
        play({"/nowhere/a.gif", "/nowhere/b.gif", "/nowhere/c.gif"});
        filesNotShown = 1;
        NoticesShown shown;
        ScriptedRun script;
        script.then(
            "the first notice", [] { return shownNotice() != nullptr; },
            [&] { c.endTheWindow(script); });
        EXPECT_EQ(script.run(), 0);
        EXPECT_EQ(shown.count, 1);
        EXPECT_FALSE(firstDisplayer || secondDisplayer || thirdDisplayer);
    }
}

// A `width` x `height` image of one frame per color index in `frames`, each shown 100 ms.
GifWriter solidFrames(uint16_t width, uint16_t height, std::initializer_list<uint8_t> frames) {
    GifWriter gif = gifWithGlobalTable(width, height);
    for (const uint8_t index : frames) {
        gif.graphicControl(0, 10).image(0, 0, width, height,
                                        std::vector<uint8_t>(size_t{width} * height, index));
    }
    gif.trailer();
    return gif;
}

// Color index i of gifWithGlobalTable's table.
Pixel tableColor(uint8_t i) {
    return pixelOfColor(rgbColor(i, static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i ^ 0x5A)));
}

TEST_F(PlayTest, ImagesPlayAtTheirPlacesAndScalesTheLaterOverTheEarlier) {
    // First at (50, 100) 120 x 120; second at (150, 200) 200 x 50, over the first's corner;
    // third at (300, 100), 30 x 60 at scale 2, over the second's end.
    play({write("a.gif", solidFrames(120, 120, {10, 11})),
          write("b.gif", solidFrames(200, 50, {20, 21})),
          write("c.gif", solidFrames(30, 60, {30, 31}))});
    struct Point {
        int x, y;
        int image;  // -1: a square or the background
    };
    const Point points[] = {{50, 100, 0},   {169, 199, 0}, {160, 210, 1},  {349, 249, 1},
                            {320, 210, 2},  {359, 219, 2}, {300, 100, 2},  {360, 150, -1},
                            {351, 230, -1}, {100, 60, -1}, {200, 170, -1}, {300, 300, -1}};
    const auto shows = [&](uint8_t frame) {
        return [&points, frame] {
            return std::all_of(std::begin(points), std::end(points), [frame](const Point& p) {
                return p.image < 0 ||
                       windowPixel(p.x, p.y) ==
                           tableColor(static_cast<uint8_t>(10 * (p.image + 1) + frame));
            });
        };
    };
    ScriptedRun script;
    script
        .then("frame 0 of each image", shows(0),
              [] {
                  expectSquaresWhereNoImageIs();
                  advanceTestTickCount(100);
              })
        .then("frame 1 of each image", shows(1), [&] {
            for (const Point& p : points) {
                if (p.image < 0) continue;
                EXPECT_EQ(screenPixel(p.x, p.y), windowPixel(p.x, p.y));
            }
            destroyWindow(mainWindow);
        });
    EXPECT_EQ(script.run(), 0);
}

// Whether every pixel of `d`'s place that no later image covers holds its current frame.
bool showsCurrentFrame(const gifDisplayer& d, const std::vector<const gifDisplayer*>& later) {
    const Rect place = placeOf(d);
    const std::vector<Pixel> frame =
        readPixels(d.frameDcs[static_cast<size_t>(d.currentFrame)].get());
    for (int64_t y = place.top; y < place.bottom; ++y) {
        for (int64_t x = place.left; x < place.right; ++x) {
            if (std::any_of(later.begin(), later.end(),
                            [&](const gifDisplayer* l) { return inside(placeOf(*l), x, y); })) {
                continue;
            }
            const size_t at =
                static_cast<size_t>((y - place.top) * d.imageWidth() + x - place.left);
            if (windowPixel(static_cast<int>(x), static_cast<int>(y)) != frame[at]) return false;
        }
    }
    return true;
}

bool samplesShown() {
    if (!thirdDisplayer || !registered(thirdDisplayer.get())) return false;
    return showsCurrentFrame(*thirdDisplayer, {}) &&
           showsCurrentFrame(*secondDisplayer, {thirdDisplayer.get()}) &&
           showsCurrentFrame(*firstDisplayer, {secondDisplayer.get(), thirdDisplayer.get()});
}

TEST_F(PlayTest, OfMoreThanThreeFilesTheFirstThreePlayAndANoticeSaysSo) {
    filesNotShown = 2;
    ScriptedRun script;
    script
        .then(
            "the notice", [] { return shownNotice() != nullptr; },
            [] {
                QMessageBox* box = shownNotice();
                EXPECT_EQ(box->text(), FILES_NOT_SHOWN_NOTICE);
                EXPECT_EQ(box->windowTitle(), "Tessaview");
                // It comes once the three have started, and they play while it is up.
                for (const gifDisplayer* d : displayers()) EXPECT_TRUE(registered(d));
                box->button(QMessageBox::Ok)->click();
            })
        .then("the samples' frames", samplesShown, [] { destroyWindow(mainWindow); });
    EXPECT_EQ(script.run(), 0);
}

// The frames of slowToOpen().
constexpr int32_t SLOW_FRAMES = 32;

// A file that takes a while to open: frames of noise, which decodes slowly.
GifWriter slowToOpen() {
    constexpr uint16_t SIDE = 1500;
    std::vector<uint8_t> noise(size_t{SIDE} * SIDE);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t((i * 2654435761u) >> 13);
    GifWriter frame;
    frame.graphicControl(0, 10).image(0, 0, SIDE, SIDE, noise);
    GifWriter gif = gifWithGlobalTable(SIDE, SIDE);
    for (int k = 0; k < SLOW_FRAMES; ++k) gif.raw(frame.bytes());
    return gif.trailer();
}

TEST_F(PlayTest, WhileAnImageOpensTheWindowRepaintsAndClosingItStopsTheOpenAndBeginsNoOther) {
    play({write("a.gif", solidFrames(20, 20, {10, 11})), write("slow.gif", slowToOpen()),
          write("c.gif", solidFrames(20, 20, {30, 31}))});
    ScriptedRun script;
    script
        .then(
            "the first started, the second opening",
            [] { return windowShown() && registered(firstDisplayer.get()); },
            [] {
                EXPECT_FALSE(registered(secondDisplayer.get()));
                const QSize size = mainWindow->size();
                mainWindow->resize(size.width() + 40, size.height());
            })
        .then(
            "the resized window painted",
            [] { return windowPixel(DEFAULT_CLIENT_WIDTH + 20, 10) == WINDOW_COLOR; },
            [] {
                EXPECT_FALSE(registered(secondDisplayer.get())) << "the second opened too fast";
                mainWindow->close();
                // Closing has waited for the open to stop, and closed the three. The open ended
                // at the frame it was on: an open that ran on to the end would have counted them
                // all, which close leaves as it found.
                EXPECT_LT(secondDisplayer->frameCount, SLOW_FRAMES) << "the open was not stopped";
                for (const gifDisplayer* d : displayers()) {
                    EXPECT_FALSE(registered(d));
                    EXPECT_EQ(d->targetDc, nullptr);
                }
                // The third open was never begun: it would have stored its scale first.
                EXPECT_EQ(thirdDisplayer->scale, 1);
            });
    EXPECT_EQ(script.run(), 0);
}

// The About box holds the window alone: a notice that comes while it is up takes its keys.
TEST_F(PlayTest, ANoticeThatComesWhileTheAboutBoxIsUpIsDismissedByItsKeys) {
    play({write("a.gif", solidFrames(20, 20, {10, 11})), write("slow.gif", slowToOpen()),
          "/nowhere/c.gif"});
    ScriptedRun script;
    script
        .then("the window shows", windowShown,
              [] {
                  QTimer::singleShot(0,
                                     [] { dialogBox(ABOUT_DIALOG, mainWindow, aboutDialogProc); });
              })
        .then(
            "the About box and the notice",
            [] { return activeModal<TemplateDialog>() && shownNotice(); },
            [] {
                // Through the window system, which holds back the input of a window that a modal
                // one blocks.
                QTest::keyClick(shownNotice()->windowHandle(), Qt::Key_Return);
            })
        .then(
            "the notice dismissed", [] { return !shownNotice(); },
            [] {
                ASSERT_NE(activeModal<TemplateDialog>(), nullptr);
                pressLater(activeModal<TemplateDialog>(), Qt::Key_Escape);
            })
        .then("the About box closed", noModal, [] { destroyWindow(mainWindow); });
    EXPECT_EQ(script.run(), 0);
}

TEST_F(PlayTest, TheWindowFirstShowsEveryImageWholeWithinTheScreensFreeArea) {
    const std::string first = DEFAULT_PATHS[0];
    const std::string second = DEFAULT_PATHS[1];
    const std::string third = DEFAULT_PATHS[2];
    struct Case {
        const char* name;
        std::array<std::string, 3> files;
        QSize clientSize;  // empty: the screen's free area
    };
    const Case cases[] = {
        {"the samples", {first, second, third}, {480, 380}},
        {"a second image past the samples' size",
         {first, write("b.gif", solidFrames(400, 300, {1})), third},
         {550, 500}},
        {"a third one at twice its size",
         {first, second, write("c.gif", solidFrames(200, 150, {1}))},
         {700, 400}},
        {"an image larger than the screen",
         {write("a.gif", solidFrames(2000, 2000, {1})), second, third},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        play(c.files);
        ScriptedRun script;
        script.then("the window shows", windowShown, [&] {
            const QSize shown = mainWindow->clientArea->size();
            const SurfaceSize made = surfaceSize(windowDc);
            const QSize surface(made.width, made.height);
            if (c.clientSize.isEmpty()) {
                // Maximized: all of the free area, the frame included. The surface was made for
                // the size asked for, a little more than the frame leaves.
                const QRect free = mainWindow->screen()->availableGeometry();
                EXPECT_TRUE(free.contains(mainWindow->frameGeometry()));
                EXPECT_GT(shown.width(), free.width() * 9 / 10);
                EXPECT_GT(shown.height(), free.height() * 8 / 10);
                EXPECT_EQ(surface.expandedTo(shown), surface);
                EXPECT_EQ(surface.boundedTo(free.size()), surface);
            } else {
                EXPECT_EQ(shown, c.clientSize);
                EXPECT_EQ(surface, c.clientSize);
            }
            destroyWindow(mainWindow);
        });
        EXPECT_EQ(script.run(), 0);
    }
}

TEST_F(PlayTest, TheSamplesPlayByDefaultAndTheWholeWindowIsRepaintedAfterAResize) {
    EXPECT_EQ(samplesFolder(), std::filesystem::path(TESSAVIEW_SOURCE_SAMPLES));
    ScriptedRun script;
    script
        .then("the samples' frames", samplesShown,
              [] {
                  for (const gifDisplayer* d : displayers()) EXPECT_GT(d->frameCount, 1);
                  expectSquaresWhereNoImageIs();
                  const QSize size = mainWindow->size();
                  mainWindow->resize(size.width() + 40, size.height() + 30);
              })
        .then(
            "the resized window painted",
            [] { return windowPixel(DEFAULT_CLIENT_WIDTH + 20, 10) == WINDOW_COLOR; },
            [] {
                EXPECT_EQ(screenPixel(DEFAULT_CLIENT_WIDTH + 20, 10), WINDOW_COLOR);
                EXPECT_EQ(windowPixel(100, 60), SQUARE);
                // The window surface has grown with the client area.
                const SurfaceSize surface = surfaceSize(windowDc);
                EXPECT_EQ(QSize(surface.width, surface.height), mainWindow->clientArea->size());
            })
        .then("the images back after the next tick", samplesShown, [] { mainWindow->close(); });
    EXPECT_EQ(script.run(), 0);
}

}  // namespace

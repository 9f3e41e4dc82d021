// The main window's menu, accelerators and About box, and the two ways out, driven as a user
// would drive them.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <array>
#include <mutex>
#include <vector>

#include "app/aboutBox.h"
#include "app/shell.h"
#include "display/animationScheduler.h"
#include "tests/app/scriptedRun.h"

namespace {

// The popup menu that is open, when its title is `title`.
bool menuOpen(const char* title) {
    // With no popup open the cast gives null and the answer is false. The title is compared with
    // its mnemonic mark, so callers pass "&Help", not "Help".
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    return menu && menu->title() == title;
}

QWidget* openPopup() {
    return QApplication::activePopupWidget();
}

std::vector<QString> texts(const QList<QAction*>& actions) {
    std::vector<QString> result;
    for (const QAction* action : actions) result.push_back(action->text());
    return result;
}

// The three displayers are closed and out of the animation table, and the window surface is gone.
void expectShutDownByTheWindow() {
    // Call this inside a step, once the window is gone: after run() returns the displayer pointers
    // are empty and the ASSERT_TRUE below would fail.
    EXPECT_EQ(mainWindow, nullptr);
    EXPECT_EQ(windowDc, nullptr);
    for (const auto* displayer : {&firstDisplayer, &secondDisplayer, &thirdDisplayer}) {
        // A null displayer ends only this helper, before its members are read; the step that
        // called it goes on.
        ASSERT_TRUE(*displayer);
        EXPECT_EQ((*displayer)->targetDc, nullptr);
        EXPECT_EQ((*displayer)->window, nullptr);
        // A closed displayer still has its slotIndex, which is how the entry it held can be found
        // and checked.
        EXPECT_EQ(animationSlots[static_cast<size_t>((*displayer)->slotIndex)], nullptr);
    }
}

// Each condition is the effect of the key or click in the step before it, so one that does nothing
// leaves the run stuck and abandon() names the step that was never reached.
TEST(MainWindow, MenusOpenByTheirMnemonicsAndGiveTheirCommands) {
    ScriptedRun script;
    script
        .then("the window shows", windowShown,
              [] {
                  EXPECT_EQ(mainWindow->windowTitle(), "Tessaview");
                  EXPECT_EQ(QApplication::applicationName(), "TESSAVIEW");
                  EXPECT_EQ(qgetenv("RESOURCE_NAME"), "TESSAVIEW");
                  EXPECT_EQ(mainWindow->clientArea->cursor().shape(), Qt::ArrowCursor);
                  EXPECT_FALSE(mainWindow->windowIcon().isNull());
                  const QList<QAction*> popups = mainWindow->menuBar()->actions();
                  // The texts include the & marks, so these comparisons also pin the mnemonics
                  // that the later steps press: Alt+H, A, Alt+F and X.
                  EXPECT_EQ(texts(popups), (std::vector<QString>{"&File", "&Help"}));
                  EXPECT_EQ(texts(popups[0]->menu()->actions()), std::vector<QString>{"E&xit"});
                  EXPECT_EQ(texts(popups[1]->menu()->actions()),
                            std::vector<QString>{"&About ..."});
                  pressLater(mainWindow, Qt::Key_H, Qt::AltModifier);
              })
        .then(
            "Alt+H opens Help", [] { return menuOpen("&Help"); },
            [] { pressLater(openPopup(), Qt::Key_A); })
        .then(
            "A opens the About box", [] { return activeModal<TemplateDialog>() != nullptr; },
            [] { activeModal<TemplateDialog>()->findChild<QPushButton*>()->click(); })
        .then("OK closes it", noModal, [] { pressLater(mainWindow, Qt::Key_F, Qt::AltModifier); })
        .then(
            "Alt+F opens File", [] { return menuOpen("&File"); },
            [] {
                // Clicked directly rather than through pressLater(), because the check that
                // follows must run after the window is destroyed but before run() returns.
                QTest::keyClick(openPopup(), Qt::Key_X);
                expectShutDownByTheWindow();
            });
    EXPECT_EQ(script.run(), 0);
    // In the last step the displayers still existed, though closed; by the time run() has returned
    // they must have been released as well.
    EXPECT_FALSE(firstDisplayer || secondDisplayer || thirdDisplayer);
}

TEST(MainWindow, BothAcceleratorsOpenTheAboutBoxAndRestWhileItIsUp) {
    struct Case {
        Qt::Key key;  // with Alt
        Qt::Key closedBy;
    };
    // The two rows vary the closing key along with the accelerator, so Return and Escape are both
    // tried on a box opened from the keyboard.
    for (const Case c :
         {Case{Qt::Key_Question, Qt::Key_Return}, Case{Qt::Key_Slash, Qt::Key_Escape}}) {
        SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
        // The steps capture this and c by reference, which holds because run() returns within the
        // same pass of the loop.
        TemplateDialog* first = nullptr;
        ScriptedRun script;
        script
            .then("the window shows", windowShown,
                  [&] { pressLater(mainWindow, c.key, Qt::AltModifier); })
            .then(
                "the About box is up", [] { return activeModal<TemplateDialog>() != nullptr; },
                [&] {
                    first = activeModal<TemplateDialog>();
                    // A second box would open inside this call and keep it from returning.
                    QTest::keyClick(first, Qt::Key_Question, Qt::AltModifier);
                    QTest::keyClick(first, Qt::Key_Slash, Qt::AltModifier);
                    EXPECT_EQ(activeModal<TemplateDialog>(), first);
                    pressLater(first, c.closedBy);
                })
            .then("the key closed it", noModal,
                  [] { pressLater(mainWindow, Qt::Key_Question, Qt::AltModifier); })
            .then(
                "the window has its keys back",
                [] { return activeModal<TemplateDialog>() != nullptr; },
                [] { pressLater(activeModal<TemplateDialog>(), Qt::Key_Escape); })
            .then("closed again", noModal, [] {
                // close() delivers the close event at once, and the check after it expects the
                // whole window shutdown to be done when the call returns.
                mainWindow->close();
                expectShutDownByTheWindow();
            });
        EXPECT_EQ(script.run(), 0);
    }
}

TEST(MainWindow, CtrlQAndCtrlWEndTheProgramAsFileExitDoes) {
    for (const Qt::Key key : {Qt::Key_Q, Qt::Key_W}) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        ScriptedRun script;
        script.then("the window shows", windowShown, [key] {
            // Without Ctrl the letter is no way out.
            QTest::keyClick(mainWindow, key);
            // Leaves the step if the plain letter did end the program, since the next key would
            // then go to a null widget.
            ASSERT_NE(mainWindow, nullptr);
            // The key ends the program before it returns, as File › Exit does:
            // checked here, while the run's displayers are still there to look at.
            QTest::keyClick(mainWindow, key, Qt::ControlModifier);
            expectShutDownByTheWindow();
        });
        EXPECT_EQ(script.run(), 0);
        EXPECT_FALSE(firstDisplayer || secondDisplayer || thirdDisplayer);
    }
}

// The frame each of the three images is at, read between two ticks; empty until all three play.
std::vector<int32_t> currentFrames() {
    // The mutex must exist by now: allThreePlay() tests the pointer before it calls this, and the
    // pause script compares frames only after that condition has held.
    const std::lock_guard lock(*animationMutex);
    std::vector<int32_t> frames;
    for (const auto* displayer : {&firstDisplayer, &secondDisplayer, &thirdDisplayer}) {
        // A displayer counts as playing only when the slot it names holds that same displayer. One
        // that exists but is not in the table makes the whole result empty, so callers never see a
        // partial list.
        if (!*displayer || animationSlots[size_t((*displayer)->slotIndex)] != displayer->get())
            return {};
        frames.push_back((*displayer)->currentFrame);
    }
    return frames;
}

bool allThreePlay() {
    return animationMutex && !currentFrames().empty();
}

// `frames` moved on by `steps` (back when negative), each image wrapping round at its own last
// frame.
std::vector<int32_t> movedOn(std::vector<int32_t> frames, int32_t steps) {
    const std::array displayers{&firstDisplayer, &secondDisplayer, &thirdDisplayer};
    for (size_t i = 0; i < frames.size(); ++i) {
        const int32_t count = (*displayers[i])->frameCount;
        // The % operator keeps the sign of a negative left side, so count is added before a second
        // %. For 5 frames, frame 0 and steps -1: -1 % 5 is -1, plus 5 is 4, and 4 % 5 is 4, the
        // last frame.
        frames[i] = ((frames[i] + steps) % count + count) % count;
    }
    return frames;
}

const QString PAUSED_TITLE = QString::fromUtf8("Tessaview \u2014 paused");

TEST(MainWindow, SpacePausesEveryImageAndRightPeriodLeftOrCommaStepsThemWhilePaused) {
    // The frames at the moment of the pause; the later conditions are measured from them through
    // movedOn().
    std::vector<int32_t> held;
    QElapsedTimer sincePause;
    ScriptedRun script;
    script
        .then("the three images play", allThreePlay,
              [&] {
                  EXPECT_EQ(mainWindow->windowTitle(), "Tessaview");
                  QTest::keyClick(mainWindow, Qt::Key_Space);
                  // Read after the Space has been delivered, not before, as a tick between the
                  // reading and the pause would make held stale.
                  held = currentFrames();
                  // Starts the clock that the next condition reads: held is compared again only
                  // after more than 600 ms.
                  sincePause.start();
                  EXPECT_EQ(mainWindow->windowTitle(), PAUSED_TITLE);
              })
        .then(
            "six ticks later", [&] { return sincePause.elapsed() > 600; },
            [&] {
                EXPECT_EQ(currentFrames(), held) << "an image moved on while paused";
                // Keys with Ctrl or Alt are the menu's and the accelerators', not steps.
                QTest::keyClick(mainWindow, Qt::Key_Right, Qt::AltModifier);
                QTest::keyClick(mainWindow, Qt::Key_Period, Qt::ControlModifier);
                // Of these three keys only this one may count. The next condition asks for exactly
                // one frame past held, and an Alt or Ctrl press taken as a step would carry the
                // images beyond it.
                QTest::keyClick(mainWindow, Qt::Key_Right);
            })
        .then(
            "Right moved every image on by one frame",
            [&] { return currentFrames() == movedOn(held, 1); },
            [] { QTest::keyClick(mainWindow, Qt::Key_Period); })
        .then(
            "'.' moved every image on by one more",
            [&] { return currentFrames() == movedOn(held, 2); },
            [] {
                QTest::keyClick(mainWindow, Qt::Key_Left, Qt::AltModifier);
                // The images stand two frames past held, and three steps back give 2 - 3 = -1. An
                // image held at frame 0 thus ends on its last frame, which tests the wrap; the Alt
                // press above must add nothing.
                QTest::keyClick(mainWindow, Qt::Key_Left);
                QTest::keyClick(mainWindow, Qt::Key_Comma);
                QTest::keyClick(mainWindow, Qt::Key_Comma);
            })
        .then(
            "Left and ',' moved every image back by three frames, round its first",
            [&] { return currentFrames() == movedOn(held, -1); },
            [] {
                // Play goes on from the stepped frames, so the next condition only waits for them
                // to change; one image that has moved is enough to meet it.
                QTest::keyClick(mainWindow, Qt::Key_Space);
                EXPECT_EQ(mainWindow->windowTitle(), "Tessaview");
            })
        .then(
            "Space plays them on", [&] { return currentFrames() != movedOn(held, -1); },
            [] { destroyWindow(mainWindow); });
    EXPECT_EQ(script.run(), 0);
    EXPECT_FALSE(animationPaused);
}

// Space held down from time `pressed` on, as the X server repeats it: the press, then every
// 40 ms a release and a press at one time, for as long as it is held, then the last release.
// `marked`: whether the toolkit marks the repeats as such, which it does not always.
void holdSpace(uint64_t pressed, int repeats, bool marked) {
    const auto send = [](QEvent::Type type, uint64_t time, bool repeat) {
        // Built by hand so that the test can choose the time and the repeat mark. When repeats are
        // unmarked, the shared time of a release and the press after it is all that tells them
        // from a real second press.
        QKeyEvent event(type, Qt::Key_Space, Qt::NoModifier, " ", repeat);
        event.setTimestamp(time);
        QApplication::sendEvent(mainWindow, &event);
    };
    send(QEvent::KeyPress, pressed, false);
    for (int k = 1; k <= repeats; ++k) {
        // The first repeat comes 700 ms after the press and the others 40 ms apart: pressed at
        // 1000, they fall at 1700, 1740 and so on, the ninth at 2020.
        const uint64_t time = pressed + 660 + 40 * uint64_t(k);
        send(QEvent::KeyRelease, time, marked);
        send(QEvent::KeyPress, time, marked);
        // Checked after each pair, because a repeat taken for a new press would already end the
        // pause at k = 1, and a later one could turn it on again unseen.
        EXPECT_TRUE(animationPaused) << "after repeat " << k;
    }
    // This comes 40 ms after the last repeat, at 2060 for the nine repeats from 1000. With no
    // repeats it is a plain press of 700 ms.
    send(QEvent::KeyRelease, pressed + 700 + 40 * uint64_t(repeats), false);
}

TEST(MainWindow, AHeldSpacePausesOnceAndAnotherPlaysOn) {
    for (const bool marked : {true, false}) {
        SCOPED_TRACE(marked ? "repeats marked" : "repeats not marked");
        ScriptedRun script;
        script.then("the three images play", allThreePlay, [marked] {
            holdSpace(1000, 9, marked);
            EXPECT_TRUE(animationPaused);
            EXPECT_EQ(mainWindow->windowTitle(), PAUSED_TITLE);
            // The first hold ended at 2060, so a press at 3000 shares its time with no release and
            // must count as a new one.
            holdSpace(3000, 0, marked);
            EXPECT_FALSE(animationPaused);
            EXPECT_EQ(mainWindow->windowTitle(), "Tessaview");
            destroyWindow(mainWindow);
        });
        EXPECT_EQ(script.run(), 0);
    }
}

// Where each control of the About box stands, in dialog units, and what it says.
struct ControlPlace {
    int x, y, width, height;
    const char* text;  // null where only the place is checked
};
// The rows follow the order of the box's child widgets, because checkAboutBox() pairs row i with
// child i. Row 0 must be the picture, and the button's row needs a text since it is compared
// without a test for null.
constexpr ControlPlace ABOUT_CONTROLS[] = {
    {14, 9, 20, 20, nullptr},    {49, 10, 119, 8, "Tessaview Version 1.0"},
    {13, 28, 262, 9, nullptr},   {234, 4, 70, 11, "OK"},
    {14, 41, 253, 20, nullptr},  {14, 63, 196, 9, nullptr},
    {14, 74, 262, 26, nullptr},  {14, 102, 261, 10, nullptr},
    {14, 116, 263, 44, nullptr}, {14, 162, 265, 18, nullptr},
    {14, 182, 267, 42, nullptr},
};

QRect inPixels(const QFontMetrics& metrics, int x, int y, int width, int height) {
    // A horizontal dialog unit is a quarter of the average character width and a vertical one an
    // eighth of the font height. Adding half the divisor rounds to the nearest pixel: 70 units at
    // width 7 give (490 + 2) / 4 = 123, and 11 units at height 13 give (143 + 4) / 8 = 18.
    const auto across = [&](int units) { return (units * metrics.averageCharWidth() + 2) / 4; };
    const auto down = [&](int units) { return (units * metrics.height() + 4) / 8; };
    return {across(x), down(y), across(width), down(height)};
}

void checkAboutBox(TemplateDialog& box) {
    EXPECT_EQ(box.windowTitle(), "About");
    EXPECT_TRUE(box.isModal());
    EXPECT_EQ(box.font().pointSize(), 8);
    const QFontMetrics metrics(box.font());
    // size() leaves out the window frame, so the template's 319 by 248 units are the area inside
    // it.
    EXPECT_EQ(box.size(), inPixels(metrics, 0, 0, 319, 248).size());
    // Widgets nested inside a control are left out, as they would shift the pairing with the
    // table. The count is asserted before the loop, which indexes this list by the table's length.
    const QList<QWidget*> controls = box.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(controls.size(), std::size(ABOUT_CONTROLS));
    for (size_t i = 0; i < std::size(ABOUT_CONTROLS); ++i) {
        const ControlPlace& place = ABOUT_CONTROLS[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(controls[i]->geometry(),
                  inPixels(metrics, place.x, place.y, place.width, place.height));
        if (auto* button = qobject_cast<QPushButton*>(controls[i])) {
            EXPECT_EQ(button->text(), place.text);
            EXPECT_TRUE(button->isDefault());
            // focusWidget() gives the child that holds the focus within the box, whether or not
            // the box is the active window.
            EXPECT_EQ(box.focusWidget(), button);
            continue;
        }
        auto* label = qobject_cast<QLabel*>(controls[i]);
        ASSERT_TRUE(label);
        if (i == 0) {
            // The picture leaves the loop here, before the checks below that ask for a text.
            EXPECT_FALSE(label->pixmap().isNull());
            continue;
        }
        if (place.text) {
            EXPECT_EQ(label->text(), place.text);
        }
        EXPECT_FALSE(label->text().isEmpty());
        // The result may be larger than the rectangle passed in, which is how a text too big for
        // its label shows: extra lines make it taller, and a word that cannot be broken makes it
        // wider.
        const QRect wrapped =
            metrics.boundingRect(QRect(QPoint(), label->size()), Qt::TextWordWrap, label->text());
        EXPECT_LE(wrapped.height(), label->height()) << label->text().toStdString();
        EXPECT_LE(wrapped.width(), label->width()) << label->text().toStdString();
    }
}

TEST(AboutBox, StandsAsItsTemplateSaysAndEndsByOkEscapeOrItsCloseButton) {
    struct Case {
        const char* name;
        std::function<void(TemplateDialog&)> end;
        int result;
    };
    // The list lives until the loop ends, so c, which the steps capture by reference, stays valid
    // during run().
    for (const Case& c : std::vector<Case>{
             {"OK clicked", [](TemplateDialog& box) { box.findChild<QPushButton*>()->click(); },
              IDOK},
             {"Escape", [](TemplateDialog& box) { QTest::keyClick(&box, Qt::Key_Escape); },
              IDCANCEL},
             {"Enter", [](TemplateDialog& box) { QTest::keyClick(&box, Qt::Key_Enter); }, IDOK},
             {"the close button", [](TemplateDialog& box) { box.close(); }, IDCANCEL}}) {
        SCOPED_TRACE(c.name);
        // This is neither IDOK nor IDCANCEL, so a dialogBox() call that was never reached fails
        // the last comparison.
        int result = -1;
        ScriptedRun script;
        script
            .then("the window shows", windowShown,
                  [&] {
                      QTimer::singleShot(0, [&] {
                          // The call returns only when the box has ended; until then the following
                          // steps run from inside its loop.
                          result = dialogBox(ABOUT_DIALOG, mainWindow, aboutDialogProc);
                      });
                  })
            .then(
                "the box is up", [] { return activeModal<TemplateDialog>() != nullptr; },
                [&] {
                    checkAboutBox(*activeModal<TemplateDialog>());
                    c.end(*activeModal<TemplateDialog>());
                })
            .then("the box ended", noModal, [] { destroyWindow(mainWindow); });
        EXPECT_EQ(script.run(), 0);
        // dialogBox() ran nested inside run(), so if it was called it has returned and set result
        // by now.
        EXPECT_EQ(result, c.result);
    }
}

}  // namespace

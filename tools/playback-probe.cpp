// tessaview-playback-probe X,Y SECONDS DELAY_MS FRAMES -- PLAYER [ARGUMENT...]
// Starts PLAYER, reads the screen pixel at root point (X, Y) every 3 ms for SECONDS, then ends
// the player and tells how it played a file of FRAMES solid frames of DELAY_MS each (colored as
// tools/playbackAnimations.h colors them): one line for each change of the pixel ("change MS
// RRGGBB FRAME", FRAME "-" for a color of no frame), then one "name: value" line for each figure.
// The player's resident memory and processor time come from /proc: PLAYER may be a command that
// execs the player (taskset, env) but not one that forks it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/playbackAnimations.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds POLL_PERIOD{3};
constexpr std::chrono::milliseconds MEMORY_PERIOD{100};

struct Arguments {
    int x = 0;
    int y = 0;
    double seconds = 0;
    double delayMs = 0;
    int frames = 0;
    std::vector<char*> player;  // ends with a null pointer, for execvp
};

template <typename Number>
bool parseNumber(std::string_view text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

std::optional<Arguments> parseArguments(int argc, char** argv) {
    if (argc < 7 || std::string_view(argv[5]) != "--") return std::nullopt;
    Arguments arguments;
    const std::string_view point = argv[1];
    const size_t comma = point.find(',');
    if (comma == std::string_view::npos || !parseNumber(point.substr(0, comma), arguments.x) ||
        !parseNumber(point.substr(comma + 1), arguments.y) ||
        !parseNumber(std::string_view(argv[2]), arguments.seconds) ||
        !parseNumber(std::string_view(argv[3]), arguments.delayMs) ||
        !parseNumber(std::string_view(argv[4]), arguments.frames) || arguments.frames < 1) {
        return std::nullopt;
    }
    arguments.player.assign(argv + 6, argv + argc);
    arguments.player.push_back(nullptr);
    return arguments;
}

// The processor time the process has taken, user and system, in seconds.
double processorSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The fields after the command's name, which is in parentheses and may hold spaces.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field && index <= 15; ++index) {
        if (index == 14 || index == 15) ticks += std::stod(field);
    }
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// A field of /proc/PID/status in kilobytes, such as VmRSS or VmHWM; 0 once the process is gone.
long statusKilobytes(pid_t pid, std::string_view name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
            return std::stol(line.substr(name.size() + 1));
        }
    }
    return 0;
}

pid_t startPlayer(std::vector<char*>& command) {
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(command[0], command.data());
        std::perror(command[0]);
        _exit(127);
    }
    return pid;
}

void endPlayer(pid_t pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
struct ImageDestroyer {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

std::optional<RgbTriple> rootPixel(Display* display, int x, int y) {
    const std::unique_ptr<XImage, ImageDestroyer> image(
        XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap));
    if (!image) return std::nullopt;
    const unsigned long pixel = XGetPixel(image.get(), 0, 0);
    return RgbTriple{uint8_t(pixel >> 16), uint8_t(pixel >> 8), uint8_t(pixel)};
}

struct Change {
    double ms;  // since the player started
    std::optional<int> frame;
};

// What the probe saw while the player ran.
struct Watch {
    std::vector<Change> changes;
    std::vector<std::pair<double, long>> residentKilobytes;  // (ms, VmRSS)
    // The processor time at the first and at the latest change to a frame.
    std::optional<double> firstFrameMs;
    double firstFrameProcessorSeconds = 0;
    double lastFrameMs = 0;
    double lastFrameProcessorSeconds = 0;
    double endProcessorSeconds = 0;
    long peakKilobytes = 0;
    double endMs = 0;
    std::optional<int> exitStatus;  // when the player ended by itself
};

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void noteChange(Watch& watch, pid_t pid, double ms, RgbTriple color) {
    const std::optional<int> frame = playbackFrameOf(color);
    if (frame) {
        watch.lastFrameMs = ms;
        watch.lastFrameProcessorSeconds = processorSeconds(pid);
        if (!watch.firstFrameMs) {
            watch.firstFrameMs = ms;
            watch.firstFrameProcessorSeconds = watch.lastFrameProcessorSeconds;
        }
    }
    watch.changes.push_back({ms, frame});
    std::printf("change %.1f %02X%02X%02X %s\n", ms, color.red, color.green, color.blue,
                frame ? std::to_string(*frame).c_str() : "-");
}

Watch watchPlayer(Display* display, const Arguments& arguments, pid_t pid,
                  Clock::time_point start) {
    Watch watch;
    std::optional<RgbTriple> shown;
    Clock::time_point nextPoll = start;
    Clock::time_point nextMemory = start;
    const auto end = start + std::chrono::duration<double>(arguments.seconds);
    while (Clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            watch.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        const std::optional<RgbTriple> color = rootPixel(display, arguments.x, arguments.y);
        if (color && (!shown || color->red != shown->red || color->green != shown->green ||
                      color->blue != shown->blue)) {
            noteChange(watch, pid, msSince(start), *color);
            shown = color;
        }
        if (Clock::now() >= nextMemory) {
            watch.residentKilobytes.emplace_back(msSince(start), statusKilobytes(pid, "VmRSS"));
            nextMemory += MEMORY_PERIOD;
        }
        nextPoll += POLL_PERIOD;
        std::this_thread::sleep_until(nextPoll);
    }
    watch.endMs = msSince(start);
    if (!watch.exitStatus) {
        watch.endProcessorSeconds = processorSeconds(pid);
        watch.peakKilobytes = statusKilobytes(pid, "VmHWM");
    }
    return watch;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The figures of the frames shown: each frame's time on screen is from the change to it to the
// change away from it; the last frame seen, still on screen at the end, has none.
void reportFrames(const Watch& watch, const Arguments& arguments) {
    std::vector<Change> frames;
    for (const Change& change : watch.changes) {
        if (change.frame) frames.push_back(change);
    }
    std::set<int> distinct;
    std::vector<double> durations;
    int outOfOrder = 0;
    int heldAfterFirstLoop = 0;
    bool pastFirstLoop = false;
    for (size_t i = 0; i < frames.size(); ++i) {
        distinct.insert(*frames[i].frame);
        if (i + 1 == frames.size()) break;
        const int next = *frames[i + 1].frame;
        if (next != (*frames[i].frame + 1) % arguments.frames) ++outOfOrder;
        const double shownMs = frames[i + 1].ms - frames[i].ms;
        durations.push_back(shownMs);
        if (pastFirstLoop && shownMs > 2 * arguments.delayMs) ++heldAfterFirstLoop;
        if (next < *frames[i].frame) pastFirstLoop = true;
    }
    std::printf("frames seen: %zu of %d\n", distinct.size(), arguments.frames);
    std::printf("frame changes: %zu\n", frames.empty() ? size_t{0} : frames.size() - 1);
    std::printf("changes out of order: %d\n", outOfOrder);
    std::printf("last frame: %s\n",
                frames.empty() ? "-" : std::to_string(*frames.back().frame).c_str());
    std::printf("first frame ms: %s\n",
                frames.empty() ? "-" : std::to_string(int(frames.front().ms)).c_str());
    std::printf("median shown ms: %.1f\n", median(durations));
    std::printf("max shown ms: %.1f\n",
                durations.empty() ? 0 : *std::max_element(durations.begin(), durations.end()));
    std::printf("held past twice the delay after the first loop: %d\n", heldAfterFirstLoop);
}

// Resident memory: the peak, and the median of the samples taken in the last half of the run;
// the share of a processor the player took while it played.
void reportResources(const Watch& watch) {
    std::vector<double> late;
    for (const auto& [ms, kilobytes] : watch.residentKilobytes) {
        if (ms >= watch.endMs / 2 && kilobytes > 0) late.push_back(double(kilobytes));
    }
    std::printf("peak resident MB: %.1f\n", double(watch.peakKilobytes) / 1024);
    std::printf("steady resident MB: %.1f\n", median(late) / 1024);
    // From the first frame to the last change of frame: a player that stops on its last frame
    // is idle after it.
    if (watch.firstFrameMs && watch.lastFrameMs > *watch.firstFrameMs) {
        const double playing = watch.lastFrameProcessorSeconds - watch.firstFrameProcessorSeconds;
        std::printf("cpu share while playing %%: %.1f\n",
                    100 * playing / ((watch.lastFrameMs - *watch.firstFrameMs) / 1000));
    } else {
        std::printf("cpu share while playing %%: -\n");
    }
    std::printf("cpu seconds: %.2f\n", watch.endProcessorSeconds);
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<Arguments> arguments = parseArguments(argc, argv);
    if (!arguments) {
        std::fputs(
            "usage: tessaview-playback-probe X,Y SECONDS DELAY_MS FRAMES -- PLAYER "
            "[ARGUMENT...]\n",
            stderr);
        return 2;
    }
    const std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) {
        std::fputs("tessaview-playback-probe: cannot open the display\n", stderr);
        return 1;
    }
    const Clock::time_point start = Clock::now();
    const pid_t pid = startPlayer(arguments->player);
    if (pid < 0) {
        std::perror("tessaview-playback-probe: fork");
        return 1;
    }
    const Watch watch = watchPlayer(display.get(), *arguments, pid, start);
    if (watch.exitStatus) {
        std::printf("player ended by itself: exit code %d\n", *watch.exitStatus);
    } else {
        endPlayer(pid);
    }
    reportFrames(watch, *arguments);
    reportResources(watch);
    return 0;
}

/*
 * Collects benchmark results into medians, and reads what this process and fresh copies of it cost
 * from the operating system. Runs reach a MedianCollector through the library's reporter calls,
 * are filed under their benchmark's name and passed on to the display reporter; median() is asked
 * once the runs are over. The process helpers share no state with the reporter.
 */
#include "bench/benchSupport.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "platform/messageBox.h"

extern char** environ;

namespace {

// Notices raised while benchmarking; they are counted, not shown, so that they cost nothing.
size_t noticeCount = 0;

}  // namespace

MedianCollector::MedianCollector(benchmark::BenchmarkReporter* display, Value value)
    : display_(display), value_(value) {}

bool MedianCollector::ReportContext(const Context& context) {
    return display_->ReportContext(context);
}

void MedianCollector::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        if (run.error_occurred) continue;
        // The bare function name leaves out suffixes such as "/real_time" or "/iterations:1", so a
        // caller finds its figures under the name it registered.
        const std::string& name = run.run_name.function_name;
        if (std::find(names_.begin(), names_.end(), name) == names_.end()) {
            names_.push_back(name);
        }
        Values& values = values_[name];
        if (run.run_type == Run::RT_Iteration) {
            values.runs.push_back(value_(run));
        } else if (run.aggregate_name == "median") {
            values.median = value_(run);
        }
    }
    display_->ReportRuns(runs);
}

void MedianCollector::Finalize() {
    display_->Finalize();
}

double MedianCollector::median(const std::string& name) const {
    const auto found = values_.find(name);
    if (found == values_.end()) return 0;
    const Values& values = found->second;
    if (values.median) return *values.median;
    if (values.runs.empty()) return 0;
    std::vector<double> sorted = values.runs;
    std::sort(sorted.begin(), sorted.end());
    // Four runs of 4, 1, 3 and 2 sort to 1, 2, 3, 4; middle is 2, and the result (2 + 3) / 2 =
    // 2.5. With three runs middle is 1, the second value.
    const size_t middle = sorted.size() / 2;
    return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

int runBenchmarks(int argc, char** argv, const std::function<void()>& registerBenchmarks,
                  MedianCollector::Value value,
                  void (*printTable)(const MedianCollector& medians, FILE* out)) {
    // Defaults first, so that the same flags given on the command line win.
    std::string repetitions = "--benchmark_repetitions=5";
    std::string aggregatesOnly = "--benchmark_display_aggregates_only=true";
    // The array points into the two strings above, so they have to stay alive and unmoved while
    // the flags are parsed.
    std::vector<char*> args{argv[0], repetitions.data(), aggregatesOnly.data()};
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    // Initialize takes the flags it knows out of args and lowers count; whatever is left after the
    // program name ends the run with status 1.
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    setMessageBoxPresenter([](std::string_view, std::string_view) { ++noticeCount; });
    registerBenchmarks();

    // The flags' display reporter; the library owns it.
    benchmark::BenchmarkReporter* display = benchmark::CreateDefaultDisplayReporter();
    MedianCollector medians(display, value);
    benchmark::RunSpecifiedBenchmarks(&medians);
    // No names are kept when a filter matches nothing or every run failed, and then no table is
    // printed.
    if (!medians.names().empty()) {
        FILE* out = dynamic_cast<benchmark::ConsoleReporter*>(display) ? stdout : stderr;
        std::fflush(stdout);
        printTable(medians, out);
        std::fflush(out);
    }
    if (noticeCount > 0) std::fprintf(stderr, "%zu notices were raised\n", noticeCount);
    benchmark::Shutdown();
    return 0;
}

std::optional<std::string> runSelfInNewProcess(std::vector<std::string> arguments) {
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::vector<char*> args{self.data()};
    for (std::string& argument : arguments) args.push_back(argument.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string reply;
    char chunk[256];
    // Reading comes before waitpid, since a child that fills the pipe would otherwise block and
    // never exit. The loop ends once no write end is open, which is why the parent closes its own
    // first; after a failed spawn it ends at once.
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) reply.append(chunk, size_t(n));
    ::close(out[0]);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return reply;
}

uint64_t statusBytes(std::string_view key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon must follow the key directly, so "Vm" does not match "VmRSS:". For "VmRSS:
        // 2048 kB" the number stops at the unit and gives 2048 * 1024 = 2097152.
        if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() &&
            line[key.size()] == ':') {
            return std::strtoull(line.c_str() + key.size() + 1, nullptr, 10) * 1024;
        }
    }
    return 0;
}

double processCpuSeconds() {
    rusage usage{};
    // RUSAGE_SELF sums all threads of the process, so callers subtract two readings to time an
    // interval.
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

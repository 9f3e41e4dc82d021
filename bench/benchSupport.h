// What the benchmark programs share: a reporter that keeps one median per benchmark, the run
// itself with their default flags and a table printed from those medians at the end, and what
// the process has used.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Passes every report on to the display reporter that the flags chose, and keeps, per benchmark
// name, the median of the value that `value` picks from each run: the median that repetitions
// report when they give one, else the median of the runs. Runs that failed are left out.
class MedianCollector : public benchmark::BenchmarkReporter {
public:
    using Value = double (*)(const Run& run);

    MedianCollector(benchmark::BenchmarkReporter* display, Value value);

    bool ReportContext(const Context& context) override;
    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

    // The names of the benchmarks reported, in the order they were first reported.
    const std::vector<std::string>& names() const { return names_; }
    // The median kept for the benchmark `name`; 0 when it has none.
    double median(const std::string& name) const;

private:
    struct Values {
        std::optional<double> median;
        std::vector<double> runs;
    };
    benchmark::BenchmarkReporter* display_;
    Value value_;
    std::vector<std::string> names_;
    std::map<std::string, Values> values_;
};

// Runs a benchmark program: Google Benchmark's flags from the command line, after defaults of five
// repetitions with only their aggregates shown; notices counted rather than shown (the count is
// reported at the end); then the benchmarks that `registerBenchmarks` registers, run through a
// MedianCollector of `value`. When any ran, `printTable` then writes to `out` the table made from
// their medians: standard output after the console report, else standard error, to leave JSON or
// CSV parseable. Returns the exit status.
int runBenchmarks(int argc, char** argv, const std::function<void()>& registerBenchmarks,
                  MedianCollector::Value value,
                  void (*printTable)(const MedianCollector& medians, FILE* out));

// Samples of a measurement taken in fresh processes, for several engines, taken in rounds: each
// round takes one sample of every engine, starting one engine further on than the round before.
// A fresh process's first open or decode depends on what the process just before it left
// behind: samples of one engine taken back to back would each measure the aftermath of its own
// previous sample. Taken in rounds, every engine's samples follow every engine's alike. A round
// takes every engine's sample, whichever engine asked.
template <class Sample>
class SampleRounds {
public:
    // `take(engine)` takes one sample of `engine`, of [0, engines); nothing when it failed.
    using Take = std::function<std::optional<Sample>(size_t engine)>;

    SampleRounds(size_t engines, Take take)
        : take_(std::move(take)), samples_(engines), used_(engines, 0) {}

    // The next sample of `engine`: one taken for it in an earlier round, else one of a new round.
    std::optional<Sample> next(size_t engine) {
        if (used_[engine] == samples_[engine].size()) takeRound();
        return samples_[engine][used_[engine]++];
    }

private:
    void takeRound() {
        for (size_t i = 0; i < samples_.size(); ++i) {
            const size_t engine = (rounds_ + i) % samples_.size();
            samples_[engine].push_back(take_(engine));
        }
        ++rounds_;
    }

    Take take_;
    std::vector<std::vector<std::optional<Sample>>> samples_;
    std::vector<size_t> used_;
    size_t rounds_ = 0;
};

// Runs this program again, in a new process, with `arguments` after its own path; what it wrote
// to standard output once it exited with status 0, nothing when it could not run or failed. The
// first-in-a-fresh-process benchmarks take each sample this way.
std::optional<std::string> runSelfInNewProcess(std::vector<std::string> arguments);

// A value of /proc/self/status in bytes ("VmRSS", "VmHWM"); 0 when it is not there.
uint64_t statusBytes(std::string_view key);
// The processor time the process has taken, user and system, in seconds.
double processCpuSeconds();

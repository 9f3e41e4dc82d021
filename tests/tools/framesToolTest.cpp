// tessaview-frames run on files a user may give it: what it prints, its exit status, and that it
// comes back at all.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/gifWriter.h"

namespace {

class FramesTool : public testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::path(testing::TempDir()) /
                  ("tessaview-frames-" + std::to_string(getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path write(const char* name, const GifWriter& gif) const {
        const std::filesystem::path file = folder_ / name;
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(gif.bytes().data()), std::streamsize(gif.size()));
        return file;
    }

    struct Run {
        int status = -1;
        std::string output;
    };
    // Runs the tool with `arguments`, given 60 seconds; status 124 means it did not come back.
    static Run run(const std::string& arguments) {
        const std::string command =
            std::string("timeout 60 ") + TESSAVIEW_FRAMES_TOOL + " " + arguments + " 2>/dev/null";
        Run result;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return result;
        char chunk[4096];
        while (size_t got = std::fread(chunk, 1, sizeof chunk, pipe))
            result.output.append(chunk, got);
        const int status = pclose(pipe);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

    std::filesystem::path folder_;
};

// A FIFO is no file to load: the tool must not wait for a writer that never comes.
TEST_F(FramesTool, RenderOfAFifoComesBackUnloaded) {
    const std::filesystem::path fifo = folder_ / "fifo.gif";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const Run render = run("render " + fifo.string() + " " + (folder_ / "out").string());
    EXPECT_EQ(render.status, 1);
}

// info says how many blocks the walk read and whether the 128-block bound stopped it.
TEST_F(FramesTool, InfoTellsWhetherTheBlockBoundWasReached) {
    struct BoundCase {
        const char* name;
        unsigned comments;
        const char* blocksLine;
    };
    const BoundCase cases[] = {
        {"short.gif", 0, "blocks: read=2 bound=128 boundReached=0\n"},
        {"long.gif", 200, "blocks: read=128 bound=128 boundReached=1\n"},
    };
    for (const BoundCase& bound : cases) {
        SCOPED_TRACE(bound.name);
        GifWriter gif;
        gif.header().screen(4, 2);
        gif.image(0, 0, 4, 2, std::vector<uint8_t>(8, 1));
        for (unsigned i = 0; i < bound.comments; ++i) gif.comment("c");
        gif.trailer();
        const Run info = run("info " + write(bound.name, gif).string());
        EXPECT_EQ(info.status, 0);
        EXPECT_NE(info.output.find(bound.blocksLine), std::string::npos) << info.output;
    }
}

}  // namespace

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
#include <vector>

#include "encode/gifWriter.h"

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

// info says why a file did not load, in the words the player uses, and gives no reason for a
// file that loaded.
TEST_F(FramesTool, InfoTellsWhyAFileDidNotLoad) {
    GifWriter old;
    old.header("GIF87a").screen(4, 2).image(0, 0, 4, 2, std::vector<uint8_t>(8, 1)).trailer();
    GifWriter current;
    current.header().screen(4, 2).image(0, 0, 4, 2, std::vector<uint8_t>(8, 1)).trailer();
    std::filesystem::create_directory(folder_ / "folder.gif");
    struct ReasonCase {
        std::filesystem::path file;
        int status;
        const char* reasonLine;  // null: none
    };
    const ReasonCase cases[] = {
        {folder_ / "missing.gif", 1, "reason: No such file or directory\n"},
        {folder_ / "folder.gif", 1, "reason: Is a directory\n"},
        {write("old.gif", old), 1, "reason: A GIF87a file, which plays with --as-stored\n"},
        {write("current.gif", current), 0, nullptr},
    };
    for (const ReasonCase& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        const Run info = run("info " + c.file.string());
        EXPECT_EQ(info.status, c.status);
        if (c.reasonLine) {
            EXPECT_NE(info.output.find(std::string("result: 0\n") + c.reasonLine),
                      std::string::npos)
                << info.output;
        } else {
            EXPECT_EQ(info.output.find("reason:"), std::string::npos) << info.output;
        }
    }
}

// A PPM file's size and pixels as 0xRRGGBB; 0 x 0 when it cannot be read as one.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

Picture readPpm(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    Picture picture;
    int maximum = 0;
    in >> magic >> picture.width >> picture.height >> maximum;
    in.get();
    if (!in || magic != "P6" || maximum != 255) return {};
    for (int i = 0; i < picture.width * picture.height; ++i) {
        unsigned char rgb[3];
        in.read(reinterpret_cast<char*>(rgb), 3);
        picture.pixels.push_back(uint32_t{rgb[0]} << 16 | uint32_t{rgb[1]} << 8 | rgb[2]);
    }
    return in ? picture : Picture{};
}

// The built column of frames.tsv, one entry a frame.
std::string builtColumn(const std::filesystem::path& table) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    std::string built;
    while (std::getline(in, line)) built += line.substr(line.find('\t') + 1, 1);
    return built;
}

// At each of the player's places the frame is composed at that place's scale over the backdrop,
// which shows wherever the frame is transparent; without a place, at the scale asked for.
TEST_F(FramesTool, RenderComposesAtThePlayersPlacesOverTheBackdrop) {
    constexpr uint8_t CLEAR = 9;
    // Transparent pixels of the background index show the target under the image.
    GifWriter gif = gifWithGlobalTable(3, 2, CLEAR);
    gif.graphicControl(1, 10, CLEAR)
        .image(0, 0, 3, 2, std::vector<uint8_t>{1, CLEAR, 1, CLEAR, 1, CLEAR});
    const std::filesystem::path file = write("clear.gif", gif.trailer());
    constexpr uint32_t BACKDROP = 0x123456;
    constexpr uint32_t OPAQUE = 0x01FE5B;  // entry 1 of the test table
    struct PlaceCase {
        const char* options;
        int scale;
    };
    for (const PlaceCase& place :
         {PlaceCase{"", 1}, PlaceCase{"--scale 2", 2}, PlaceCase{"--place 1", 1},
          PlaceCase{"--place 2", 1}, PlaceCase{"--place 3", 2}}) {
        SCOPED_TRACE(place.options);
        const std::filesystem::path out = folder_ / "out";
        std::filesystem::remove_all(out);
        const Run render = run(std::string("render --format ppm --backdrop 123456 ") +
                               place.options + " " + file.string() + " " + out.string());
        ASSERT_EQ(render.status, 0);
        const Picture frame = readPpm(out / "frame-000.ppm");
        ASSERT_EQ(frame.width, 3 * place.scale);
        ASSERT_EQ(frame.height, 2 * place.scale);
        for (int y = 0; y < frame.height; ++y) {
            for (int x = 0; x < frame.width; ++x) {
                const bool clear = (y / place.scale * 3 + x / place.scale) % 2 == 1;
                EXPECT_EQ(frame.pixels[size_t(y * frame.width + x)], clear ? BACKDROP : OPAQUE)
                    << x << "," << y;
            }
        }
    }
}

TEST_F(FramesTool, RenderRefusesAPlaceItDoesNotKnowOrOneGivenWithAScale) {
    GifWriter gif = gifWithGlobalTable(1, 1);
    const std::filesystem::path file =
        write("one.gif", gif.image(0, 0, 1, 1, std::vector<uint8_t>{1}).trailer());
    for (const char* options : {"--place 0", "--place 4", "--place x", "--place",
                                "--place 3 --scale 2", "--scale 2 --place 1"}) {
        SCOPED_TRACE(options);
        EXPECT_EQ(run(std::string("render ") + options + " " + file.string() + " " +
                      (folder_ / "out").string())
                      .status,
                  2);
    }
}

// At 4000 x 4000 and scale 2 a surface takes 256 MiB, a third of the displayer's surface budget.
// At the image's top-left corner the backdrop and the two scratch surfaces take all of it; at the
// player's third place they would pass the largest surface there is and are not made, which
// leaves room for three frames, as the player builds them there.
TEST_F(FramesTool, RenderAtThePlayersThirdPlaceBuildsWhatThePlayerBuildsThere) {
    GifWriter gif = gifWithGlobalTable(4000, 4000);
    for (int i = 0; i < 4; ++i)
        gif.graphicControl(0, 10).image(0, 0, 1, 1, std::vector<uint8_t>{1});
    const std::filesystem::path file = write("large.gif", gif.trailer());
    struct BudgetCase {
        const char* options;
        const char* built;
    };
    for (const BudgetCase& budget :
         {BudgetCase{"--scale 2", "0000"}, BudgetCase{"--place 3", "1110"}}) {
        SCOPED_TRACE(budget.options);
        const std::filesystem::path out = folder_ / "out";
        std::filesystem::remove_all(out);
        EXPECT_EQ(
            run(std::string("render ") + budget.options + " " + file.string() + " " + out.string())
                .status,
            0);
        EXPECT_EQ(builtColumn(out / "frames.tsv"), budget.built);
    }
}

// The column of frames.tsv headed `heading`, one field a line.
std::vector<std::string> column(const std::filesystem::path& table, const std::string& heading) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    size_t index = 0;
    for (size_t at = 0; line.substr(at, line.find('\t', at) - at) != heading; ++index) {
        if (line.find('\t', at) == std::string::npos) return {};
        at = line.find('\t', at) + 1;
    }
    std::vector<std::string> fields;
    while (std::getline(in, line)) {
        size_t at = 0;
        for (size_t k = 0; k < index; ++k) at = line.find('\t', at) + 1;
        fields.push_back(line.substr(at, line.find('\t', at) - at));
    }
    return fields;
}

std::string contentOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Rendered as made on demand, every frame is the frame composed up front, and the table says how
// each was made; rendered as stored, each frame shows for its stored delay.
TEST_F(FramesTool, RenderOnDemandGivesTheFramesUpFrontAndAsStoredTheStoredDelays) {
    GifWriter gif = gifWithGlobalTable(3, 2);
    gif.graphicControl(0x08, 1).image(0, 0, 3, 2, std::vector<uint8_t>{1, 2, 3, 4, 5, 6});
    gif.graphicControl(0x0C, 5).image(1, 0, 2, 1, std::vector<uint8_t>{7, 8});
    gif.graphicControl(0x04, 0).image(0, 1, 1, 1, std::vector<uint8_t>{9});
    const std::filesystem::path file = write("three.gif", gif.trailer());
    struct RenderCase {
        const char* options;
        std::vector<std::string> delays;
        std::vector<std::string> onDemand;
    };
    const RenderCase cases[] = {
        {"", {"10", "50", "100"}, {"0", "0", "0"}},
        {"--on-demand", {"10", "50", "100"}, {"1", "1", "1"}},
        {"--as-stored", {"100", "50", "100"}, {"0", "0", "0"}},
        {"--as-stored --on-demand", {"100", "50", "100"}, {"1", "1", "1"}},
    };
    for (const RenderCase& c : cases) {
        SCOPED_TRACE(c.options);
        const std::filesystem::path out = folder_ / "out";
        std::filesystem::remove_all(out);
        ASSERT_EQ(run(std::string("render --format ppm ") + c.options + " " + file.string() + " " +
                      out.string())
                      .status,
                  0);
        EXPECT_EQ(builtColumn(out / "frames.tsv"), "111");
        EXPECT_EQ(column(out / "frames.tsv", "delay_ms"), c.delays);
        EXPECT_EQ(column(out / "frames.tsv", "on_demand"), c.onDemand);
        std::filesystem::rename(out, folder_ / (std::string("rendered ") + c.options));
    }
    for (const char* frame : {"frame-000.ppm", "frame-001.ppm", "frame-002.ppm"}) {
        SCOPED_TRACE(frame);
        const std::string upFront = contentOf(folder_ / "rendered " / frame);
        EXPECT_FALSE(upFront.empty());
        for (const char* options : {"--on-demand", "--as-stored", "--as-stored --on-demand"}) {
            EXPECT_EQ(contentOf(folder_ / (std::string("rendered ") + options) / frame), upFront)
                << options;
        }
    }
}

}  // namespace

// Drive paths: drive C's names land under the chosen root, every other name stays as it is.
#include <gtest/gtest.h>

#include "platform/drivePath.h"

namespace {

TEST(DrivePath, ResolvesDriveCUnderItsRootAndKeepsOtherNames) {
    struct Case {
        const char* name;
        const char* resolved;
    };
    const Case cases[] = {
        {"C:\\forGif.GIF", "/samples/forGif.GIF"},
        {"c:\\forGif.GIF", "/samples/forGif.GIF"},
        {"C:\\a\\b\\c.gif", "/samples/a/b/c.gif"},
        {"C:/a/b.gif", "/samples/a/b.gif"},
        {"C:\\", "/samples/"},
        {"C:forGif.GIF", "C:forGif.GIF"},
        {"D:\\forGif.GIF", "D:\\forGif.GIF"},
        {"/home/user/film.gif", "/home/user/film.gif"},
        {"relative/film.gif", "relative/film.gif"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolveDrivePath(c.name, "/samples"), std::filesystem::path(c.resolved))
            << c.name;
    }
}

}  // namespace

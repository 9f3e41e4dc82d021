// Runs the application's tests in one QApplication on Qt's offscreen platform at a scale of 1,
// whatever the caller's environment asks for.
#include <gtest/gtest.h>

#include <QApplication>

// Debian's Qt is not built for ThreadSanitizer: what happens inside it is not reported.
extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    for (const char* scaling :
         {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR"}) {
        qunsetenv(scaling);
    }
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}

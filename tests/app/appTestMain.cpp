// Runs the application's tests in one QApplication on Qt's offscreen platform, unless another is
// asked for.
#include <gtest/gtest.h>

#include <QApplication>

// Debian's Qt is not built for ThreadSanitizer: what happens inside it is not reported.
extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}

// GoogleTest's main with the application object the window needs. Listing the tests
// (which CTest does at build time) needs no window system, so it makes none.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    // Qt's open dialog keeps its folders and view in the user's settings; the tests'
    // temporary folders go to a settings folder of their own, gone afterwards.
    const QTemporaryDir settings;
    if (settings.isValid()) qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}

// The program's icon needs no plugin: with Qt's plugin folders out of reach (as on a
// machine without the SVG plugin), it is still drawn at every size a desktop asks for.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QLibraryInfo>
#include <QPixmap>

#include "app/qt/app_icon.h"

namespace namecopy {
namespace {

TEST(AppIcon, IsDrawnAtEverySizeWithoutAnyImagePlugin) {
    // What this run can read without plugins; an SVG is not among it.
    ASSERT_FALSE(QImageReader::supportedImageFormats().contains("svg"))
        << "the plugins were reached: this run would not show the fault";
    const QIcon icon = AppIcon();
    ASSERT_FALSE(icon.isNull());
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size)));
        const QImage image = icon.pixmap(QSize(size, size)).toImage();
        ASSERT_EQ(image.size(), QSize(size, size));
        // Drawn, not blank: the middle row has colour.
        bool drawn = false;
        for (int x = 0; x < size && !drawn; ++x) drawn = qAlpha(image.pixel(x, size / 2)) > 0;
        EXPECT_TRUE(drawn);
    }
}

}  // namespace
}  // namespace namecopy

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    // No plugin folders but the platform's, which the run needs to have a screen.
    qputenv("QT_QPA_PLATFORM_PLUGIN_PATH",
            (QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms").toLocal8Bit());
    QCoreApplication::setLibraryPaths({});
    QGuiApplication application(argc, argv);
    return RUN_ALL_TESTS();
}

# The packages each task needs, shared by the scripts.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev)
RUN_PACKAGES=(libqt6svg6)  # draws the window's SVG icon
TEST_PACKAGES=(libgtest-dev libgmock-dev googletest libbenchmark-dev clang libclang-rt-14-dev
               desktop-file-utils
               fusefat fuse3 dosfstools)  # a FAT image through FUSE: a filesystem that ignores case
SCREENSHOT_PACKAGES=(xvfb xauth xdotool imagemagick)
# The core for Windows: the cross compiler, and Wine's 64-bit loader to run its tests
# (GoogleTest is built from the sources that the googletest package installs).
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine64 googletest)

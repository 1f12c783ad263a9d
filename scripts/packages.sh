# The packages each task needs, shared by the scripts.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev)
RUN_PACKAGES=(libqt6svg6)  # draws the window's SVG icon
TEST_PACKAGES=(libgtest-dev libgmock-dev googletest libbenchmark-dev clang libclang-rt-14-dev
               desktop-file-utils)
SCREENSHOT_PACKAGES=(xvfb xauth xdotool imagemagick)

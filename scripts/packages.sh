# The packages each task needs, shared by the scripts.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev)
TEST_PACKAGES=(libgtest-dev libgmock-dev googletest libbenchmark-dev clang libclang-rt-14-dev)

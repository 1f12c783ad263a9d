#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"

# Every C++ file as clang-format writes it.
bash scripts/format.sh --check

cmake --preset ci
cmake --build --preset ci
ctest --preset ci
# The batch, the batch run and the window again on tmpfs: on a disk that says it rotates
# the batch copies one file at a time, on tmpfs several at once.
if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then
  TMPDIR=/dev/shm ctest --preset ci -R 'CopyBatch|BatchRun|Form1'
fi

# The optimised build too, where GCC finds more to warn of than at the ci preset's level.
cmake --preset release -DNAMECOPY_WERROR=ON
cmake --build --preset release

# Every core test under AddressSanitizer and UBSan, and the name rule under libFuzzer.
cmake --preset asan
cmake --build --preset asan
ctest --preset asan

# Every core test under ThreadSanitizer: the copies made at once, the batch run.
cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan

# The core for Windows, cross-compiled, its tests run under Wine.
cmake --preset mingw
cmake --build --preset mingw
ctest --preset mingw

# The tests again where a developer's machine differs from CI's, reusing the builds:
# under the POSIX locale of a minimal install (a test that needs UTF-8 must set it) and
# as a user who is not root (a test that needs root must say why it skips). The Windows
# tests are not run again under the POSIX locale: Wine runs them under UTF-8 whatever
# the caller's locale (it stores names in the locale's encoding), and the end-to-end
# test sets a Russian one, so that run would repeat the first. Nor is the virtual
# machine's run, which sets its own environment inside the machine.
LC_ALL=POSIX ctest --preset ci --label-exclude vm
bash scripts/test_unprivileged.sh

#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
cmake --preset release -DNAMECOPY_BUILD_TESTS=OFF -DNAMECOPY_BUILD_BENCH=OFF
cmake --build --preset release
exec build/release/app/qt/namecopy

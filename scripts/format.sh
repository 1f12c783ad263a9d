#!/usr/bin/env bash
# Formats every C++ file of the repository with clang-format 14 and the repository's
# .clang-format; with --check, changes nothing and fails when any file is not formatted.
# Usage: scripts/format.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --check ]; then
  if ! git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run -Werror; then
    echo "Some files are not formatted: run bash scripts/format.sh" >&2
    exit 1
  fi
else
  git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 -i
fi

#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build's
# ctest, the core tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# and each fuzz target for a short while from its committed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

export QT_QPA_PLATFORM=offscreen
export QTWEBENGINE_DISABLE_SANDBOX=1

cmake --preset default
cmake --build --preset default
ctest --preset default --timeout 600

cmake --preset asan
cmake --build --preset asan
ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --preset asan --timeout 900

cmake --preset fuzz
cmake --build --preset fuzz
bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}"

#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/setup-locale.sh

# Every C++ file as the project's .clang-format lays it out.
bash scripts/check-format.sh

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" -j "$(nproc)"

# The key-store tests need a Secret Service on a private session bus, which
# is started here, around ctest.
bash scripts/with-test-services.sh ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"

# Every fuzz target for a few seconds (a clang build of the engine of its own).
bash scripts/fuzz-smoke.sh

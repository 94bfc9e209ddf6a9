#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" -j "$(nproc)"
if [ -x "$BUILD_DIR/src/app/kestrava" ]; then
  exec "$BUILD_DIR/src/app/kestrava" "$@"
fi
echo "Die Anwendung ist noch nicht gebaut: bisher gibt es nur die Engine und ihre Tests." >&2
exit 1

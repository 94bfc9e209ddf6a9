#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it. Folders
# given as arguments become sources.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" -j "$(nproc)" --target kestrava
program="$BUILD_DIR/src/app/kestrava"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "Kein Bildschirm gefunden: Kestrava braucht eine grafische Oberfläche. Ohne Bildschirm so starten:" >&2
  echo "No display found: Kestrava needs a graphical desktop. Without one, start it like this:" >&2
  echo "  xvfb-run -a $program" >&2
  exit 1
fi
exec "$program" "$@"

#!/usr/bin/env bash
# Starts the real program under a virtual X server with a working folder,
# waits until its main window "Kestrava" is up, then ends it the way a
# session does (SIGTERM) and expects a clean exit with status 0.
#
#   start_and_quit.sh PATH/TO/kestrava
set -euo pipefail
program=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrava-start.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config" "$work/data"

export APP_WORKDIR="$work" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" PROGRAM="$program"
unset QT_QPA_PLATFORM
xvfb-run -a bash -c '
  "$PROGRAM" > "$APP_WORKDIR/out.txt" 2>&1 &
  pid=$!
  up=0
  for _ in $(seq 1 300); do
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    if xwininfo -root -tree 2>/dev/null | grep -q "\"Kestrava\": (\"kestrava\" \"Kestrava\")"; then up=1; break; fi
    sleep 0.1
  done
  if [ "$up" != 1 ]; then
    echo "the main window did not appear" >&2
    cat "$APP_WORKDIR/out.txt" >&2
    kill -KILL "$pid" 2>/dev/null || true
    exit 1
  fi
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  cat "$APP_WORKDIR/out.txt"
  if [ "$status" != 0 ]; then echo "exit status $status" >&2; exit 1; fi
  echo "started and quit cleanly"
'
# Working-folder mode writes no saved setting.
if [ -e "$work/config/Kestrava" ]; then
  echo "settings were written in working-folder mode" >&2
  exit 1
fi

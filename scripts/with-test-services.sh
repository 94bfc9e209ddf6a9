#!/usr/bin/env bash
# Runs a command with the services the tests need: a private D-Bus session bus
# with its own gnome-keyring (Secret Service) on throw-away HOME and XDG
# folders, so the key-store tests never touch the user's keyring. Without
# dbus-run-session or gnome-keyring the command still runs, and the key-store
# tests skip themselves; in CI (CI=true) that is an error instead.
set -euo pipefail

if [ "${KESTRAVA_IN_TEST_SERVICES:-}" = 1 ]; then
  exec "$@"
fi

# CI must run the key-store tests, so there a missing keyring is an error.
no_keyring() {
  if [ "${CI:-}" = true ]; then
    echo "with-test-services: $1; CI needs it for the key-store tests" >&2
    return 1
  fi
  echo "with-test-services: $1; key-store tests will be skipped" >&2
}

if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1 ||
   ! dbus-run-session -- true >/dev/null 2>&1; then
  no_keyring "no private D-Bus session or gnome-keyring" || exit 1
  exec "$@"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrava-services.XXXXXX")
cleanup() { rm -rf "$scratch"; }
trap cleanup EXIT
mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/runtime"
chmod 700 "$scratch" "$scratch/runtime"

status=0
env HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
    XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime" KESTRAVA_IN_TEST_SERVICES=1 \
    CI="${CI:-}" dbus-run-session -- bash -c '
      # An empty password on stdin creates and unlocks a login keyring; the
      # tests themselves use the in-memory "session" collection. The daemon
      # ends with the session bus.
      if printf "" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; then
        # Now the key-store tests fail instead of skipping when it does not answer.
        export KESTRAVA_SECRET_SERVICE=1
      elif [ "$CI" = true ]; then
        echo "with-test-services: gnome-keyring did not start; CI needs it for the key-store tests" >&2
        exit 1
      else
        echo "with-test-services: gnome-keyring did not start; key-store tests will be skipped" >&2
      fi
      "$@"
    ' with-test-services "$@" || status=$?
exit "$status"

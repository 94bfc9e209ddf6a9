#!/usr/bin/env bash
# Runs the program's developer harness under the offscreen platform and checks
# what it leaves behind, in folders of its own (nothing of the user's is read
# or written):
#
#   check-harness.sh PROGRAM selftest   "--selftest": its 23 checks pass, in
#                                       order, "SELFTEST PASS 23 checks", exit
#                                       status 0, its folder is gone and the
#                                       user's run log is as it was; one
#                                       asked to quit early exits with 1 and
#                                       leaves no folder either (tried again
#                                       when the run ended before the quit)
#   check-harness.sh PROGRAM snapshot   the seed and snapshot modes: "SEED
#                                       ready", the ten pictures as valid PNG
#                                       files of the windows' sizes, exit
#                                       status 0
set -euo pipefail
program=$1
mode=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrava-harness.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp" "$work/config" "$work/data"
export QT_QPA_PLATFORM=offscreen TMPDIR="$work/tmp" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
unset APP_SEED APP_SNAPSHOT APP_WORKDIR APP_ACCENT

fail() {
  echo "check-harness: $*" >&2
  echo "--- standard output:" >&2
  cat "$work/out.txt" >&2 || true
  echo "--- standard error:" >&2
  cat "$work/err.txt" >&2 || true
  exit 1
}

# Width and height of a PNG file; fails unless it has the PNG signature, an
# IHDR header first and the IEND chunk last (so it was written whole).
png_size() {
  local file=$1
  [ "$(od -An -tx1 -N16 "$file" | tr -d ' \n')" = "89504e470d0a1a0a0000000d49484452" ] || return 1
  [ "$(tail -c 12 "$file" | od -An -tx1 | tr -d ' \n')" = "0000000049454e44ae426082" ] || return 1
  local width height
  width=$((16#$(od -An -tx1 -j16 -N4 "$file" | tr -d ' \n')))
  height=$((16#$(od -An -tx1 -j20 -N4 "$file" | tr -d ' \n')))
  echo "$width $height"
}

# The user's run log as the self test finds it: a record of an interrupted run,
# still marked for its offer, and the journal of a run whose process died.
write_user_run_log() {
  local runs="$work/data/Kestrava/runs"
  mkdir -p "$runs"
  printf '%s' '{"date":"2024-05-01T10:00:00Z","destinationRoot":"\/fotos\/Doppelte Bilder","entries":[],"failures":[],"id":"1F0C7A52-3B1E-4D8A-9C2F-6E5D4B3A2910","interrupted":true,"mode":"move","sourceRoots":["\/fotos"],"undone":false}' \
    >"$runs/1F0C7A52-3B1E-4D8A-9C2F-6E5D4B3A2910.json"
  printf '%s\n' '{"date":"2024-05-02T09:30:00Z","destinationRoot":"\/fotos\/Doppelte Bilder","entries":[],"failures":[],"id":"8B6D2E41-7C9A-4F3B-A1E5-0D2C4B6A8F13","mode":"move","sourceRoots":["\/fotos"],"undone":false}' \
    >"$runs/8B6D2E41-7C9A-4F3B-A1E5-0D2C4B6A8F13.journal"
  (cd "$runs" && find . -type f -exec sha256sum {} + | sort) >"$work/runs-before.txt"
}

check_selftest() {
  local status=0
  # A folder given beside --selftest is no source of the user's: nothing may be saved.
  mkdir -p "$work/given-folder"
  write_user_run_log
  timeout 300 "$program" --selftest "$work/given-folder" >"$work/out.txt" 2>"$work/err.txt" || status=$?
  cat >"$work/expected.txt" <<'EOF'
PASS Beispielbilder erzeugt
PASS Prüfung liest alle Bilder
PASS Exakte Duplikate gefunden
PASS Visuelle Duplikate gefunden
PASS Beste Version ist nie kleiner als ihre Kopien
PASS XMP in beiden Schreibweisen zugeordnet
PASS KI-Limit kann unbegrenzt sein
PASS KI aus erzeugt keinen Provider
PASS Schwelle 94 % erlaubt 4 von 64 Merkmalen
PASS Plan blockiert nicht
PASS Quarantäne geplant
PASS Größe der Duplikate erfasst
PASS Beste Version bleibt liegen
PASS Keeper hat keine verschobenen Begleitdateien
PASS Dateien verschoben
PASS Beste Version bleibt vorhanden
PASS Duplikat wurde verschoben
PASS Duplikat liegt im Zielordner
PASS Lauf-Protokoll gespeichert
PASS Rückgängig ohne Fehler
PASS Duplikat ist zurück
PASS Ziel-Duplikat entfernt
PASS Beste Version weiterhin vorhanden
SELFTEST PASS 23 checks
EOF
  [ "$(grep -c '^PASS ' "$work/out.txt")" = 23 ] || fail "not 23 PASS lines"
  grep -qx 'SELFTEST PASS 23 checks' "$work/out.txt" || fail "no line \"SELFTEST PASS 23 checks\""
  diff -u "$work/expected.txt" "$work/out.txt" >&2 || fail "the self test's lines differ"
  [ "$status" = 0 ] || fail "exit status $status"
  if compgen -G "$work/tmp/kestrava-selftest-*" >/dev/null; then fail "the self test left its folder"; fi
  if grep -rqs "given-folder" "$work/config" "$work/data"; then fail "the self test saved the folder it was given"; fi
  (cd "$work/data/Kestrava/runs" && find . -type f -exec sha256sum {} + | sort) | diff -u "$work/runs-before.txt" - >&2 ||
    fail "the self test changed the user's run log"

  # Asked to quit while it runs, the self test fails and still takes its folder away.
  # Its output comes through a pipe, so the quit follows the first line at
  # once; a run that ends before the signal reaches it proves nothing, so that
  # attempt is made again.
  local attempt pid first
  mkfifo "$work/out.fifo"
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    status=0
    rm -f "$work/out.txt" "$work/err.txt"
    "$program" --selftest >"$work/out.fifo" 2>"$work/err.txt" &
    pid=$!
    exec 3<"$work/out.fifo"
    first=""
    IFS= read -r -t 300 first <&3 || true
    kill -TERM "$pid" 2>/dev/null || true
    { printf '%s\n' "$first"; cat <&3; } >"$work/out.txt"
    exec 3<&-
    wait "$pid" || status=$?
    if [ "$status" = 0 ] && grep -qx 'SELFTEST PASS 23 checks' "$work/out.txt"; then
      continue
    fi
    break
  done
  [ "$status" = 1 ] || fail "a self test asked to quit: exit status $status (attempt $attempt)"
  grep -qx 'SELFTEST PASS 23 checks' "$work/out.txt" && fail "a self test asked to quit reported a pass"
  if compgen -G "$work/tmp/kestrava-selftest-*" >/dev/null; then fail "a self test asked to quit left its folder"; fi
  echo "self test: 23 checks passed; asked to quit (attempt $attempt), it failed and left nothing"
}

check_snapshot() {
  local shots="$work/shots" status=0
  APP_WORKDIR="$work/workdir" APP_SNAPSHOT="$shots" timeout 300 "$program" >"$work/out.txt" 2>"$work/err.txt" ||
    status=$?
  [ "$status" = 0 ] || fail "exit status $status"
  grep -qx 'SEED ready: 10 Bilder, [0-9]* Gruppen, 10 Beispiele' "$work/out.txt" || fail "no \"SEED ready\" line"
  local names=(assistant-light assistant-dark)
  for scheme in light dark; do
    for tab in general quality ai appearance; do names+=("settings-$tab-$scheme"); done
  done
  {
    for name in "${names[@]}"; do echo "SNAPSHOT $shots/$name.png"; done
    echo "SNAPSHOT done $shots"
  } >"$work/expected.txt"
  grep '^SNAPSHOT ' "$work/out.txt" | diff -u "$work/expected.txt" - >&2 || fail "the snapshot lines differ"
  [ "$(find "$shots" -type f | wc -l)" = 10 ] || fail "not exactly ten files in $shots"

  local size main="" settings=""
  for name in "${names[@]}"; do
    size=$(png_size "$shots/$name.png") || fail "$name.png is no valid PNG file"
    read -r width height <<<"$size"
    [ "$width" -gt 10 ] && [ "$height" -gt 10 ] || fail "$name.png measures $width x $height"
    case $name in
      assistant-*) [ -z "$main" ] || [ "$main" = "$size" ] || fail "the main window's pictures differ in size"
                   main=$size ;;
      *) [ -z "$settings" ] || [ "$settings" = "$size" ] || fail "the settings window's pictures differ in size"
         settings=$size ;;
    esac
  done
  # The main window has a fixed width.
  [ "${main%% *}" = 560 ] || fail "the main window's pictures are ${main%% *} pixels wide, not 560"
  [ "$(find "$work/workdir/runs" -name '*.json' | wc -l)" = 1 ] || fail "the seeded run has no record"
  echo "snapshot: ten pictures, main window $main, settings window $settings"
}

case $mode in
  selftest) check_selftest ;;
  snapshot) check_snapshot ;;
  *) echo "usage: check-harness.sh PROGRAM selftest|snapshot" >&2; exit 2 ;;
esac

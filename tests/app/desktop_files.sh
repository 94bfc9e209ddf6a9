#!/usr/bin/env bash
# Installs the program into throw-away prefixes and checks what the desktop
# gets: valid desktop files, the icon that the desktop file names, the KDE
# entry for folders, and that Kestrava never becomes the default opener of
# folders, neither installed for the user alone (~/.local) nor beside the
# file manager in a system folder.
#
#   desktop_files.sh CMAKE BUILD_DIR
#
# xdg-mime answers differently per desktop; the queries run as GNOME does
# (XDG_CURRENT_DESKTOP=GNOME), which reads mimeapps.list and the
# mimeinfo.cache of the data folders, user folder first. Every XDG folder is
# private, so nothing of this machine's own associations takes part.
set -euo pipefail
cmake=$1
build=$2

for tool in desktop-file-validate update-desktop-database xdg-mime; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "desktop_files: $tool not found (scripts/install-deps.sh installs desktop-file-utils and xdg-utils)" >&2
    exit 1
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrava-desktop.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# --- The installed files -------------------------------------------------------------------------

home="$scratch/home"
user_prefix="$home/.local"
"$cmake" --install "$build" --prefix "$user_prefix" >/dev/null
data="$user_prefix/share"
app="$data/applications/org.kestrava.Kestrava.desktop"
menu="$data/kio/servicemenus/org.kestrava.Kestrava.servicemenu.desktop"

[ -x "$user_prefix/bin/kestrava" ] || fail "the program is not installed in bin"
if [ -f "$app" ]; then
  desktop-file-validate "$app" || fail "desktop-file-validate rejects $app"
  grep -q '^MimeType=' "$app" && fail "the desktop file declares a MIME type: $(grep '^MimeType=' "$app")"
  grep -qx 'Exec=kestrava %U' "$app" || fail "the desktop file does not start kestrava with %U"
  icon=$(sed -n 's/^Icon=//p' "$app")
  [ "$icon" = org.kestrava.Kestrava ] || fail "the desktop file names the icon '$icon'"
  svg="$data/icons/hicolor/scalable/apps/$icon.svg"
  if [ -f "$svg" ]; then
    grep -q '<svg' "$svg" || fail "$svg is no SVG"
  else
    fail "the icon named by the desktop file is not installed: $svg"
  fi
else
  fail "the desktop file is not installed: $app"
fi

# KDE's service menus are not application entries, so desktop-file-validate
# takes MimeType and Actions for errors there; every other finding counts.
if [ -f "$menu" ]; then
  [ -x "$menu" ] || fail "the service menu is not executable (KDE ignores it then)"
  findings=$(desktop-file-validate "$menu" 2>&1 |
    grep -v -E 'key "(MimeType|Actions)" is present in group "Desktop Entry", but the type is "Service"' || true)
  [ -z "$findings" ] || fail "desktop-file-validate: $findings"
  grep -qx 'Type=Service' "$menu" || fail "the service menu is not of Type=Service"
  grep -qx 'X-KDE-ServiceTypes=KonqPopupMenu/Plugin' "$menu" || fail "the service menu lacks its service type"
  grep -qx 'MimeType=inode/directory;' "$menu" || fail "the service menu is not offered for folders"
  action=$(sed -n 's/^Actions=\([^;]*\);\{0,1\}$/\1/p' "$menu")
  group=$(sed -n "/^\[Desktop Action $action\]\$/,/^\[/p" "$menu")
  grep -qx 'Name=Mit Kestrava doppelte Fotos suchen' <<<"$group" || fail "the service menu's action '$action' is not named"
  grep -qx 'Exec=kestrava %U' <<<"$group" || fail "the service menu's action does not start kestrava with %U"
else
  fail "the service menu is not installed: $menu"
fi

# --- Who opens folders ---------------------------------------------------------------------------

# A file manager that takes folders, as the desktop's own does; its name sorts
# after Kestrava's.
file_manager() {
  mkdir -p "$1/applications"
  cat >"$1/applications/org.test.Dateimanager.desktop" <<'EOF'
[Desktop Entry]
Type=Application
Name=Dateimanager
Exec=dateimanager %U
MimeType=inode/directory;
EOF
}

# The default opener of folders for the given user and system data folders.
folder_opener() {
  env HOME="$home" XDG_CURRENT_DESKTOP=GNOME XDG_CONFIG_HOME="$home/.config" XDG_CONFIG_DIRS="$scratch/etc/xdg" \
    XDG_DATA_HOME="$1" XDG_DATA_DIRS="$2" xdg-mime query default inode/directory
}

# Installed for the user alone, over a system-wide file manager.
system="$scratch/usr/share"
file_manager "$system"
update-desktop-database "$system/applications"
mkdir -p "$home/.config" "$scratch/etc/xdg" "$scratch/empty"
before=$(folder_opener "$scratch/empty" "$system")
[ "$before" = org.test.Dateimanager.desktop ] || fail "the fake file manager does not open folders to begin with: '$before'"
update-desktop-database "$data/applications"
after=$(folder_opener "$data" "$system")
[ "$after" = org.test.Dateimanager.desktop ] ||
  fail "after the user-local install folders open with '$after', not with the file manager"

# Installed system-wide beside the file manager.
system_prefix="$scratch/system"
"$cmake" --install "$build" --prefix "$system_prefix" >/dev/null
file_manager "$system_prefix/share"
update-desktop-database "$system_prefix/share/applications"
beside=$(folder_opener "$scratch/empty" "$system_prefix/share")
[ "$beside" = org.test.Dateimanager.desktop ] ||
  fail "after the system install folders open with '$beside', not with the file manager"

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "desktop files: installed, valid, and folders still open with the file manager"

#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking need.
# Idempotent: packages already present are skipped, so a second run is quick.
set -euo pipefail

PACKAGES=(
  # build and test tooling
  build-essential cmake ninja-build pkg-config ccache git
  libgtest-dev libgmock-dev libbenchmark-dev locales
  # engine libraries
  nlohmann-json3-dev libicu-dev libexiv2-dev libssl-dev
  libturbojpeg0-dev libjpeg62-turbo-dev libpng-dev libtiff-dev libwebp-dev
  libheif-dev libraw-dev
  libcurl4-openssl-dev libcpp-httplib-dev
  libopencv-objdetect-dev libopencv-imgproc-dev opencv-data
  libtesseract-dev tesseract-ocr-eng tesseract-ocr-deu
  libsecret-1-dev gnome-keyring dbus dbus-x11
  libblkid-dev
  # the harness's sample drawings
  libcairo2-dev
  # application (Qt's own German texts, bundled SVG symbols) and its tests
  # under a real X server (xwininfo tells that the window is up)
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-translations-l10n xvfb xauth x11-utils
  # fixtures made by the tests
  exiv2 libheif-examples btrfs-progs
  # the check of the installed desktop files (validation, default folder opener)
  desktop-file-utils xdg-utils
  # fuzz targets: clang with libFuzzer and the sanitizer runtimes, and the
  # symbolizer that turns their reports into file and line
  clang libclang-rt-dev llvm
  # the format check (the version the whole tree is formatted with)
  clang-format-14
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"

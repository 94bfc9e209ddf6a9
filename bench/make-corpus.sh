#!/usr/bin/env bash
# Builds a reproducible photo corpus for the scan benchmark from Debian's KDE
# wallpapers (real photos) plus variants made with Debian tools: JPEG
# re-encodes at two qualities, half-size copies, exact copies, a brightened
# copy, PNG and HEIC conversions and EXIF data on some.
#
#   bench/make-corpus.sh [OUT] [--large]
#
# OUT defaults to bench/corpus. --large replicates the set as shifted crops
# until it holds about 10,000 files. The corpus is not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."

OUT=bench/corpus
LARGE=0
for arg in "$@"; do
  case "$arg" in
    --large) LARGE=1 ;;
    *) OUT="$arg" ;;
  esac
done

need=()
for p in plasma-workspace-wallpapers imagemagick libheif-examples exiv2; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${need[@]}"
fi
# Debian's ImageMagick; a `convert` elsewhere on PATH may be something else.
CONVERT=/usr/bin/convert

rm -rf "$OUT"
mkdir -p "$OUT/originals" "$OUT/variants"

# Each photo once: the wallpaper packages link one picture under many names,
# and each wallpaper's screenshot is a small copy of its picture.
mapfile -t photos < <(find -L /usr/share/wallpapers -type f \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' \) \
  ! -iname 'screenshot.*' -print0 | xargs -0 realpath | sort -u)

i=0
for src in "${photos[@]}"; do
  i=$((i + 1))
  name=$(printf 'photo%03d' "$i")
  # Originals as JPEG of at most 3000 pixels, so the set stays a photo library.
  $CONVERT "$src" -resize '3000x3000>' -quality 92 "$OUT/originals/$name.jpg"
done
echo "originals: ${#photos[@]}"

make_variants() {
  local f=$1 out=$2
  local name; name=$(basename "$f" .jpg)
  local n=${name//[^0-9]/}; n=$((10#$n))
  # Capture data first, so that exact copies stay exact.
  if [ $((n % 3)) -eq 1 ]; then
    exiv2 -M"set Exif.Image.Make Canon" -M"set Exif.Image.Model EOS R5" \
          -M"set Exif.Photo.DateTimeOriginal 2024:06:0$((n % 9 + 1)) 12:00:00" \
          -M"set Exif.Photo.ISOSpeedRatings 200" "$f" 2>/dev/null || true
  fi
  $CONVERT "$f" -quality 75 "$out/$name-q75.jpg"
  if [ $((n % 2)) -eq 0 ]; then $CONVERT "$f" -quality 50 "$out/$name-q50.jpg"; fi
  if [ $((n % 3)) -eq 0 ]; then $CONVERT "$f" -resize 50% -quality 90 "$out/$name-half.jpg"; fi
  if [ $((n % 4)) -eq 0 ]; then cp "$f" "$out/$name-copy.jpg"; fi
  if [ $((n % 5)) -eq 0 ]; then $CONVERT "$f" -modulate 115 -quality 90 "$out/$name-bright.jpg"; fi
  if [ $((n % 6)) -eq 0 ]; then $CONVERT "$f" -resize 50% "$out/$name.png"; fi
  if [ $((n % 7)) -eq 0 ]; then heif-enc -q 60 -o "$out/$name.heic" "$f" >/dev/null 2>&1 || true; fi
}
export -f make_variants
export CONVERT
find "$OUT/originals" -name '*.jpg' -print0 | xargs -0 -P "$(nproc)" -I{} bash -c 'make_variants "$1" "$2"' _ {} "$OUT/variants"

if [ "$LARGE" -eq 1 ]; then
  # Crops of changing size and place, every other round mirrored, are new
  # pictures, so the large set is not one big cluster. The crop stays above
  # half the picture however many rounds a small base needs.
  base=$(find "$OUT" -type f | wc -l)
  rounds=$(( (10000 + base - 1) / base ))
  for r in $(seq 1 "$rounds"); do
    mkdir -p "$OUT/replica$r"
    find "$OUT/originals" "$OUT/variants" -type f -print0 | xargs -0 -P "$(nproc)" -I{} bash -c '
      f=$1; r=$2; dir=$3
      b=$(basename "$f"); ext=${b##*.}
      case "$ext" in heic) exit 0 ;; esac
      pct=$((96 - (r % 12) * 4)); flip=""; [ $((r % 2)) -eq 1 ] && flip=-flop
      $CONVERT "$f" $flip -gravity northwest -crop "${pct}%x${pct}%+$((r * 7 % 61))+$((r * 5 % 53))" +repage \
        "$dir/${b%.*}-r$r.$ext"' _ {} "$r" "$OUT/replica$r"
  done
fi
echo "corpus: $(find "$OUT" -type f | wc -l) files in $OUT"

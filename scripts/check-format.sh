#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what the project's .clang-format
# makes of it. The tree is formatted with clang-format 14 (Debian 12's);
# another version lays some lines out differently, so it is named here.
set -euo pipefail
cd "$(dirname "$0")/.."

CLANG_FORMAT=${CLANG_FORMAT:-clang-format-14}
if ! command -v "$CLANG_FORMAT" >/dev/null; then
  echo "check-format: $CLANG_FORMAT not found (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
# The list is taken first, so that a failing git fails the check (a CI
# checkout owned by another user is still read: safe.directory).
list=$(git -c safe.directory="$PWD" ls-files '*.cpp' '*.hpp' '*.h')
mapfile -t files <<<"$list"
if [ -z "$list" ] || [ ${#files[@]} -eq 0 ]; then
  echo "check-format: no C++ files listed" >&2
  exit 1
fi
# One clang-format per file, on every processor; the files that differ come back.
mapfile -t bad < <(printf '%s\0' "${files[@]}" |
  xargs -0 -P "$(nproc)" -n 16 sh -c 'for f; do "$0" --dry-run -Werror "$f" >/dev/null 2>&1 || echo "$f"; done' "$CLANG_FORMAT" |
  sort)
if [ ${#bad[@]} -ne 0 ]; then
  echo "check-format: not formatted (run: $CLANG_FORMAT -i <file>):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"

#!/usr/bin/env bash
# Compiles (syntax only) every source file that only a Windows build takes (*_win.cpp, and
# *_nox11.cpp: built wherever X11 is not) with the MinGW-w64 C++ compiler, so that code which
# cannot be built on this machine is still checked by a compiler for Windows.
#   check-windows-sources.sh SOURCE_DIR QT_INCLUDE_DIR...
set -euo pipefail
source_dir=$1
shift
compiler=x86_64-w64-mingw32-g++-posix
command -v "$compiler" >/dev/null || { echo "missing $compiler (g++-mingw-w64-x86-64-posix)"; exit 1; }

# Only nlohmann-json from the host's headers: the rest of /usr/include is for Linux.
json_dir=$(mktemp -d)
trap 'rm -rf "$json_dir"' EXIT
ln -s /usr/include/nlohmann "$json_dir/nlohmann"

qt_flags=()
for dir in "$@"; do
  # Qt's own headers only; the host's system headers and Linux mkspecs would shadow MinGW's.
  case "$dir" in
    /usr/include | /usr/local/include | */mkspecs/*) continue ;;
  esac
  qt_flags+=(-isystem "$dir")
done

status=0
count=0
while IFS= read -r file; do
  count=$((count + 1))
  extra=()
  case "$file" in
    */platform/*) extra=("${qt_flags[@]}") ;;
  esac
  if ! "$compiler" -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror \
      -I"$source_dir/shell/src" -I"$json_dir" "${extra[@]}" "$file"; then
    echo "FAILED: $file"
    status=1
  fi
done < <(find "$source_dir/shell/src" \( -name '*_win.cpp' -o -name '*_nox11.cpp' \) | sort)
echo "checked $count Windows source files"
[ "$count" -gt 0 ] || status=1
exit $status

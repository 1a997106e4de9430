#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite through ctest:
#  - build/:      the shell, its unit, in-process, end-to-end, browser, resource and package
#                 tests (GCC, warnings as errors), on an Xvfb display with openbox
#  - build-san/:  the GUI-free core again under AddressSanitizer + UBSan (Clang), with the
#                 fuzz targets run for a bounded time
# On Debian 12 (Qt 6.4, Chromium 102) it then does the same against Debian 13 (Qt 6.8,
# Chromium 122) in a Debian 13 root, through scripts/debian13.sh. On Debian 13 the legs above
# are the Debian 13 ones. A failure in any leg fails the command.
set -euo pipefail
cd "$(dirname "$0")/.."

start=$SECONDS
scripts/install-deps.sh
(cd tests/page && npm ci --no-audit --no-fund --loglevel=error)

. scripts/compile-cache.sh
t=$SECONDS
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNELO_WERROR=ON "${compile_cache[@]}"
cmake --build build
cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DVARNELO_CORE_ONLY=ON -DVARNELO_SANITIZE=ON -DVARNELO_FUZZ=ON -DVARNELO_WERROR=ON "${compile_cache[@]}"
cmake --build build-san
echo "test: both builds took $((SECONDS - t)) s"

status=0
ctest --test-dir build-san --output-on-failure || status=1
scripts/with-display.sh ctest --test-dir build --output-on-failure || status=1
. /etc/os-release
echo "test: this machine's leg (Debian ${VERSION_ID:-?}) took $((SECONDS - start)) s"

if [ "${VERSION_ID:-}" != 13 ]; then
  start=$SECONDS
  scripts/debian13.sh || status=1
  echo "test: the Debian 13 leg took $((SECONDS - start)) s"
fi
exit $status

#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite through ctest:
#  - build/:      the shell, its unit, in-process, end-to-end, browser, resource and package
#                 tests (GCC, warnings as errors), on an Xvfb display with openbox
#  - build-san/:  the GUI-free core again under AddressSanitizer + UBSan (Clang), with the
#                 fuzz targets run for a bounded time
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
(cd tests/page && npm ci --no-audit --no-fund --loglevel=error)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNELO_WERROR=ON
cmake --build build
cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DVARNELO_CORE_ONLY=ON -DVARNELO_SANITIZE=ON -DVARNELO_FUZZ=ON -DVARNELO_WERROR=ON
cmake --build build-san

status=0
ctest --test-dir build-san --output-on-failure || status=1
scripts/with-display.sh ctest --test-dir build --output-on-failure || status=1
exit $status

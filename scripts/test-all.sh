#!/usr/bin/env bash
# Builds the project and runs every test suite, on the simulated bridge API:
# the native suite, then the Windows suites, talvex_64.dll under 64-bit wine
# and talvex_32.dll under 32-bit wine (presets mingw64 and mingw32).
#
# Without the mingw-w64 cross compilers or wine, a Windows suite is skipped
# with a note that says what is missing; with CI=true a missing suite fails
# the run.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
ci=${CI:-false}

# Test names of a configured preset, one per line.
test_names() {
  ctest --preset "$1" -N | sed -n 's/^ *Test *#[0-9]*: //p' | sort
}

# Tests of the native suite that the Windows suites do not have, and why:
# the Python package's (no Windows Python under wine), the benchmarks (no
# Google Benchmark for mingw-w64), the pkg-config build (a Unix one), and
# the event layer's own (Windows has the kernel's events instead of it).
native_only='^(python_package|python_installed_tree|benchmarks_smoke|install_pkg-config|Events\..*)$'
# Library tests not yet built for Windows: a failing creation of the
# kernel's event (the Windows side of the events is still to come). Each
# suite names them as it ends.
not_yet='^(Autocal\.NoEventMeansNothingElseIsDone)$'

echo "== native build and tests"
start=$SECONDS
cmake --preset ci
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$jobs"
native_tests=$(test_names ci | grep -Ev "$native_only" || true)
not_yet_tests=$(echo "$native_tests" | grep -E "$not_yet" || true)
native_tests=$(echo "$native_tests" | grep -Ev "$not_yet" || true)
echo "== native suite: $((SECONDS - start)) s"

# A wine loader. Debian keeps both widths in /usr/lib/wine, where "wine" is
# the 32-bit one (package wine32); /usr/bin/wine only chooses between them.
have_wine() {
  if [ -d /usr/lib/wine ]; then
    [ -x "/usr/lib/wine/$1" ]
  else
    command -v "$1" >/dev/null 2>&1
  fi
}

skipped=()
stop_presets=()
stop_wine() {
  for preset in "${stop_presets[@]}"; do
    cmake --build --preset "$preset" --target wine_stop >/dev/null 2>&1 || true
  done
}
trap stop_wine EXIT

# windows_suite PRESET COMPILER WINE WINE_PACKAGE COMPILER_PACKAGE
windows_suite() {
  local preset=$1 compiler=$2 wine=$3 wine_package=$4 compiler_package=$5
  local missing=()
  command -v "$compiler" >/dev/null 2>&1 || missing+=("$compiler (Debian: $compiler_package)")
  have_wine "$wine" || missing+=("$wine (Debian: $wine_package)")
  [ -f /usr/src/googletest/CMakeLists.txt ] || missing+=("GoogleTest sources (Debian: googletest)")
  if [ ${#missing[@]} -gt 0 ]; then
    echo "== $preset: SKIPPED, missing: ${missing[*]}"
    skipped+=("$preset")
    return 0
  fi

  echo "== $preset: build and tests under $wine"
  local start=$SECONDS
  cmake --preset "$preset"
  # A fresh wine prefix for this run, shared by all its tests; the test
  # discovery of the build runs in it already.
  rm -rf "build/$preset/wineprefix" "build/$preset/wineprefix.crashes"
  stop_presets+=("$preset")
  cmake --build --preset "$preset" --target wine_prefix
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
  cmake --build --preset "$preset" --target wine_stop

  # Every test of the native suite runs here too.
  local absent
  absent=$(comm -23 <(echo "$native_tests") <(test_names "$preset"))
  if [ -n "$absent" ]; then
    echo "== $preset: tests of the native suite that this suite lacks:"
    echo "$absent"
    return 1
  fi
  if [ -s "build/$preset/wineprefix.crashes" ]; then
    echo "== $preset: wine itself crashed as a program ended, and the program ran again:"
    cat "build/$preset/wineprefix.crashes"
  fi
  if [ -n "$not_yet_tests" ]; then
    echo "== $preset: not yet on Windows:" $not_yet_tests
  fi
  echo "== $preset suite: $((SECONDS - start)) s"
}

windows_suite mingw64 x86_64-w64-mingw32-g++-posix wine64 wine64 g++-mingw-w64-x86-64-posix
windows_suite mingw32 i686-w64-mingw32-g++-posix wine "wine32:i386" g++-mingw-w64-i686-posix

if [ ${#skipped[@]} -gt 0 ]; then
  echo "== Windows suites SKIPPED: ${skipped[*]}"
  if [ "$ci" = "true" ]; then
    echo "== CI=true: every Windows suite must run; .ci/run installs what they need" >&2
    exit 1
  fi
fi

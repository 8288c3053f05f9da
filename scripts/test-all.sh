#!/usr/bin/env bash
# Builds the project and runs every test suite, on the simulated bridge API:
#   1. the native suite (warnings as errors), with the fault-injection sweep
#      and the fuzz corpus replay;
#   1b. the Debian packages (preset deb): made by cpack, checked by lintian,
#      and, as root, installed on this machine, used and removed again; a
#      step of its own, so that no other test loads the library meanwhile;
#   2. the whole suite under AddressSanitizer, LeakSanitizer and
#      UndefinedBehaviorSanitizer (but the tests that replace the
#      allocator, load the library into an uninstrumented process or bound
#      the resident memory: see the asan test preset);
#   3. the same under ThreadSanitizer;
#   4. the whole suite with coverage, and gcovr's line and branch report of
#      src/;
#   5. the fuzzer (clang, libFuzzer, ASan+UBSan) over its seed corpus, and
#      under CI=true 60 more seconds of fuzzing;
#   6. the Windows suites, talvex_64.dll under 64-bit wine and talvex_32.dll
#      under 32-bit wine (presets mingw64 and mingw32).
# Each build has its own directory under build/ (CMakePresets.json).
#
# Without the mingw-w64 cross compilers or wine, a Windows suite is skipped
# with a note that says what is missing; with CI=true a missing suite fails
# the run.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
ci=${CI:-false}

# Pre-flight: on a Debian machine, everything the suites need is installed
# (scripts/setup.sh's tests set), or what is missing is named and nothing
# runs. Elsewhere the script cannot tell, and the suites say what they lack.
if command -v dpkg-query >/dev/null 2>&1; then
  bash scripts/setup.sh --check tests
else
  echo "== not a Debian machine: what the suites need is not checked beforehand"
fi

# Test names of a configured preset, one per line.
test_names() {
  ctest --preset "$1" -N | sed -n 's/^ *Test *#[0-9]*: //p' | sort
}

# Tests of the native suite that the Windows suites do not have, and why:
# the Python package's and the SWIG and cffi bindings' (no Windows Python
# under wine), the benchmarks (no Google Benchmark for mingw-w64), the
# pkg-config build (a Unix one), the event layer's own (Windows has the
# kernel's events instead of it), the set-up's (they run on the build
# machine, once), the tool's files and manual page (Unix devices, FIFOs and
# signals; man and bash), the panel's server and page (the Windows
# builds have no cpp-httplib), the 1 GiB send's memory bound (read from
# Linux's resource usage), the run-path check of the tracer's place in
# the library search (Windows has no run path; the DLL beside the program
# serves), a traced program's forked child (Windows does not fork), and
# the tool traced in front of a bridge library without the
# simulator's control functions (its stand-in is made with a version script;
# the Windows suites trace the tool in front of the simulator); the function
# reference's manual pages (made by a native program, for man), and the
# tests written in Python of the documents' code blocks (run on an installed
# Linux tree, through plxsim-run and pkg-config), of the JSON schemas and of
# the bindings' vocabulary; and TalvexServer's, the Tango device server (no
# libtango for mingw-w64); the layering check of the tree (once, from the
# native build's file API), the Linux imports check of the tool and the
# Linux segments' owner and mode (Windows has its own checks of both); the
# tool's recording, monitor and trace tests that need POSIX signals, file
# modes or HDF5 (the Windows builds have no HDF5), its JSON checks against
# the schemas (nlohmann-json is Debian's, for the native build), and the
# benchmark figures' and the tool's files' smoke runs (Python).
native_only='^(python_package|python_installed_tree|python_wheel_venv|header_swig|header_cffi|benchmarks_smoke|trace\.benchmarks_smoke|install_pkg-config|trace\.run_path|trace\.fork|trace\.vendor_.*|Events\..*|setup_.*|tool_files|tool_docs|reference_manual_pages|docs_blocks|json_schemas|vocabulary|panel\.(browser|reconnect|load|board_not_found|PanelServer\..*|Tokens\..*|Frames\..*|SequenceCheck\..*|Guard\..*|Answers\..*|JsonText\..*|Head\..*|ScopeTrigger\..*|ScopeView\..*)|tool\.send_1GiB_bounded_memory|tango\..*|layering|imported_libraries_tool|plxsim\.shared_segment_(mode|users)|tool\.(Monitor\.CtrlCCancelsAndLeavesTheBoardAsItFoundIt|RecordingTest\.AnHdf5File.*|Tool\.RegsJsonDecodesEveryFieldOfTheMap|files_benchmark_smoke|trace_not_executable)|tool_record|trace\.lingering|benchmarks_figures_smoke)$'
# Library tests that the Windows suites leave out: a failing creation of the
# calibration's event, and the fault-injection sweep's case of it; the
# kernel's CreateEventA cannot be made to fail from a test. Each suite names
# them as it ends.
windows_left_out='^(Autocal\.NoEventMeansNothingElseIsDone|sweep\..*/Autocal_once_at_1( .*)?)$'

echo "== native build and tests"
start=$SECONDS
cmake --preset ci
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$jobs"
echo "fault-injection sweep: $(grep -c '^\[sweep case\]' build/ci/Testing/Temporary/LastTest.log) cases passed"
native_tests=$(test_names ci | grep -Ev "$native_only" || true)
windows_left_out_tests=$(echo "$native_tests" | grep -E "$windows_left_out" || true)
native_tests=$(echo "$native_tests" | grep -Ev "$windows_left_out" || true)
echo "== native suite: $((SECONDS - start)) s"

section() {
  echo
  echo "== $1"
  section_started=$SECONDS
}
took() { echo "-- $1 took $((SECONDS - section_started)) s"; }

section "Debian packages: made by cpack, checked by lintian, installed here and removed again"
cmake --preset deb
cmake --build --preset deb -j "$jobs"
ctest --preset deb
took "the Debian packages"

section "AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer: the whole suite"
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"
took "the ASan/UBSan suite"

section "ThreadSanitizer: the whole suite"
cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
tsan_log=build/tsan/ctest-output.log
if ! ctest --preset tsan -j "$jobs" --output-log "$tsan_log"; then
  # A kernel with more mmap entropy than ThreadSanitizer's shadow layout
  # allows: lower it for this run only.
  grep -q "unexpected memory mapping" "$tsan_log" || exit 1
  rnd_bits=$(sysctl -n vm.mmap_rnd_bits)
  echo "ThreadSanitizer met an unexpected memory mapping with vm.mmap_rnd_bits=$rnd_bits:" \
       "lowering it to 28 for the ThreadSanitizer run, and restoring it afterwards"
  trap 'sysctl -q -w vm.mmap_rnd_bits="$rnd_bits"; echo "vm.mmap_rnd_bits restored to $rnd_bits"' EXIT
  sysctl -q -w vm.mmap_rnd_bits=28
  ctest --preset tsan -j "$jobs" --output-log "$tsan_log"
  sysctl -q -w vm.mmap_rnd_bits="$rnd_bits"
  trap - EXIT
  echo "vm.mmap_rnd_bits restored to $rnd_bits"
fi
took "the TSan suite"

section "coverage of src/: the whole suite, then gcovr"
cmake --preset coverage
find build/coverage -name '*.gcda' -delete  # the build's test discovery runs the tests too
cmake --build --preset coverage -j "$jobs"
find build/coverage -name '*.gcda' -delete
ctest --preset coverage -j "$jobs"
# Branches that only a throwing call or the compiler's own code takes are
# left out; the library is built without exceptions.
# The Windows builds' wine prefixes are left out of the search: their drive
# z: is a link to the whole file system.
gcovr --root . --object-directory build/coverage --filter 'src/' -j "$jobs" \
      --exclude-directories 'build/coverage/CMakeFiles' --exclude-directories 'build/mingw(32|64)' \
      --exclude-throw-branches --exclude-unreachable-branches \
      --json build/coverage/coverage.json
gcovr --add-tracefile build/coverage/coverage.json --txt
gcovr --add-tracefile build/coverage/coverage.json --txt --branches \
      --print-summary --fail-under-line 99 --fail-under-branch 95
took "the coverage suite"

section "fuzzer: the seed corpus under libFuzzer with ASan and UBSan"
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz
if [ "${CI:-}" = "true" ]; then
  echo "60 s of fuzzing, new inputs in build/fuzz/corpus (the seed corpus stays as it is)"
  mkdir -p build/fuzz/corpus build/fuzz/artifacts
  build/fuzz/bin/talvex_fuzz -max_total_time=60 -print_final_stats=1 \
      -artifact_prefix=build/fuzz/artifacts/ build/fuzz/corpus fuzz/corpus
fi
took "the fuzzer"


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
  command -v llvm-dlltool >/dev/null 2>&1 || command -v llvm-dlltool-14 >/dev/null 2>&1 ||
    missing+=("llvm-dlltool, which makes the .lib (Debian: llvm-14)")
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
  if [ -n "$windows_left_out_tests" ]; then
    echo "== $preset: left out on Windows (the kernel's CreateEventA cannot be made to fail):" $windows_left_out_tests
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

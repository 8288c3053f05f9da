#!/usr/bin/env bash
# Installs the Debian packages in DEBS on this machine with dpkg -i, uses
# them as a user would, and removes them again with dpkg -r and --purge,
# leaving nothing behind:
#   - the simulator is not on the loader's search path: the installed tool
#     starts without it, and where it needs the boards stops with one line
#     that gives `plxsim-run talvex scan` (exit 3); it runs on it through
#     plxsim-run and with LD_LIBRARY_PATH=PLXSIM_DIR (`talvex scan`,
#     `talvex --version`, which names the simulator);
#   - the manual pages talvex(1) and plxsim-run(1) are installed, compressed,
#     man finds them by name and renders them without a warning; the bash
#     completion of talvex is installed and defines it;
#   - an example from EXAMPLES built through pkg-config (and once more with
#     the simulator's plxsim_libs), and the consumer project CONSUMER (the
#     examples, a test on plxsim.h and calls by plain name through __cdecl
#     pointers) through find_package, both against the system's installed
#     files alone, with nothing set (no LD_LIBRARY_PATH, Debian's default
#     --as-needed), then run on the simulator: through plxsim-run, or as
#     they are where they linked the simulator themselves;
#   - after removal, no file or folder of the packages' dpkg -L lists that
#     was not there before remains (the manual pages and the completion
#     among them), and no package is known to dpkg.
# It refuses to run (and changes nothing) when one of the packages is
# installed already or one of their files exists: it never removes or
# replaces a file that it did not install. Not root: exit 77 (skipped).
# With TANGO "tango", the packages hold talvex-tango too: TalvexServer, its
# manual page and its systemd unit are installed, and the server serves a
# simulated board without the database to a PyTango client.
# Usage: install_packages.sh DEBS WORK CONSUMER EXPORTS VERSION PLXSIM_DIR EXAMPLES [TANGO]
set -euo pipefail
debs=$1 work=$2 consumer=$3 exports=$4 version=$5 plxsim_dir=$6 examples=$7 tango=${8:-no-tango}

if [ "$(id -u)" -ne 0 ]; then
  echo "not root: the Debian packages are not installed here"
  exit 77
fi
fail() { echo "FAILED: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
mapfile -t files < <(ls "$debs"/*.deb)
expected_count=5
[ "$tango" = tango ] && expected_count=6
[ ${#files[@]} -eq $expected_count ] || fail "expected $expected_count packages in $debs, found ${#files[@]}"
packages=()
for deb in "${files[@]}"; do
  packages+=("$(dpkg-deb -f "$deb" Package)")
done

# Nothing of them may be here already.
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -qv "not-installed"; then
    fail "$p is known to dpkg already; the test would replace it (remove it first)"
  fi
done
: > "$work/paths"
for deb in "${files[@]}"; do
  dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||' | grep -v '^/\?$' >> "$work/paths"
done
sort -u -o "$work/paths" "$work/paths"
: > "$work/existing"
while read -r path; do
  if [ -e "$path" ] || [ -L "$path" ]; then
    echo "$path" >> "$work/existing"
    [ -d "$path" ] && [ ! -L "$path" ] || fail "$path exists already; the test would replace it"
  fi
done < "$work/paths"

remove() {
  echo "-- removing ${packages[*]}"
  dpkg -r "${packages[@]}" >/dev/null
  dpkg --purge "${packages[@]}" >/dev/null 2> >(grep -v "which isn.t installed" >&2)
}
installed=false
cleanup() {
  if $installed; then
    remove || true
  fi
}
trap cleanup EXIT

echo "-- dpkg -i ${files[*]##*/}"
installed=true
dpkg -i "${files[@]}" >/dev/null
for p in "${packages[@]}"; do
  dpkg -L "$p" >> "$work/listed"
done
sort -u -o "$work/listed" "$work/listed"

# The simulator lies off the loader's search path.
[ -f "$plxsim_dir/libPlxApi_5.22_64.so" ] || fail "no simulator in $plxsim_dir"
if ldconfig -p | grep -q "libPlxApi_5.22_64.so"; then
  echo "-- a bridge API library is on this machine's search path already: not checking that the tool starts without one"
else
  # It starts all the same, and where it needs the boards says in one line
  # what to do (exit 3).
  env -u LD_LIBRARY_PATH talvex --help > /dev/null || fail "talvex --help failed without a bridge API library"
  status=0
  out=$(env -u LD_LIBRARY_PATH talvex scan 2>&1) || status=$?
  [ "$status" -eq 3 ] || fail "the installed tool without a bridge API library: exit $status: $out"
  [ "$(wc -l <<< "$out")" -eq 1 ] && [[ $out == "talvex: the bridge API library libPlxApi_5.22_64.so could not be loaded"* ]] &&
    [[ $out == *"; for simulated boards, run: plxsim-run talvex scan" ]] ||
    fail "the installed tool without a bridge API library said: $out"
  echo "-- talvex scan without a bridge API library: exit 3, and the way forward: plxsim-run talvex scan"
fi
unset PLXSIM_DEVICES PKG_CONFIG_PATH CMAKE_PREFIX_PATH
[ "$(command -v talvex)" = /usr/bin/talvex ] || fail "talvex is $(command -v talvex), not /usr/bin/talvex"
[ "$(command -v plxsim-run)" = /usr/bin/plxsim-run ] || fail "plxsim-run is $(command -v plxsim-run), not /usr/bin/plxsim-run"
expected_scan=$'Board # - 1 : Bus - 1 : Slot - 4 : SSID - 2306 : Type - TALVEX-DIO32\nBoard # - 2 : Bus - 2 : Slot - 8 : SSID - 3100 : Type - TALVEX-HSI32'
expected_version="talvex $version"$'\n'"bridge API: $(realpath "$plxsim_dir")/libPlxApi_5.22_64.so (the simulator: simulated boards)"
out=$(env -u LD_LIBRARY_PATH plxsim-run talvex scan) || fail "plxsim-run talvex scan failed: $out"
[ "$out" = "$expected_scan" ] || fail "plxsim-run talvex scan printed: $out"
out=$(env -u LD_LIBRARY_PATH plxsim-run talvex --version) || fail "plxsim-run talvex --version failed: $out"
[ "$out" = "$expected_version" ] || fail "plxsim-run talvex --version printed: $out"
out=$(env -u LD_LIBRARY_PATH plxsim-run printf '%s|' 'a b' '$(echo run)' '*' '') || fail "plxsim-run printf failed"
[ "$out" = 'a b|$(echo run)|*||' ] || fail "plxsim-run changed the arguments: $out"
echo "-- plxsim-run talvex scan: the two simulated boards"
out=$(LD_LIBRARY_PATH=$plxsim_dir talvex scan) || fail "LD_LIBRARY_PATH=$plxsim_dir talvex scan failed: $out"
[ "$out" = "$expected_scan" ] || fail "talvex scan printed: $out"
echo "-- LD_LIBRARY_PATH=$plxsim_dir talvex scan: the two simulated boards"
unset LD_LIBRARY_PATH

# The manual pages and the completion.
pages=(talvex plxsim-run)
[ "$tango" = tango ] && pages+=(TalvexServer)
for page in "${pages[@]}"; do
  file=/usr/share/man/man1/$page.1.gz
  [ -f "$file" ] || fail "no manual page $file"
  found=$(man -w "$page" 2>&1) || fail "man -w $page: $found"
  [ "$found" = "$file" ] || fail "man -w $page found $found, not $file"
  rendered=$(MANPAGER=cat PAGER=cat MANWIDTH=100 LC_ALL=C.UTF-8 man --warnings "$page" 2>"$work/man.err") ||
    fail "man $page failed: $(cat "$work/man.err")"
  [ ! -s "$work/man.err" ] || fail "man $page warns: $(cat "$work/man.err")"
  grep -q "^NAME" <<< "$rendered" && grep -q "$page" <<< "$rendered" || fail "man $page rendered: $rendered"
done
completion=/usr/share/bash-completion/completions/talvex
[ -f "$completion" ] || fail "no bash completion $completion"
defined=$(bash -c 'source "$1" && complete -p talvex' _ "$completion") || fail "the completion does not load"
[ "$defined" = "complete -F _talvex talvex" ] || fail "the completion defines: $defined"
echo "-- man talvex, man plxsim-run and the bash completion of talvex are there"

# The Tango device server: its unit, and a board served without the database.
if [ "$tango" = tango ]; then
  [ "$(command -v TalvexServer)" = /usr/bin/TalvexServer ] || fail "TalvexServer is $(command -v TalvexServer)"
  unit=/usr/lib/systemd/system/talvex-tango@.service
  grep -qx 'ExecStart=/usr/bin/TalvexServer %i $TALVEX_TANGO_OPTIONS' "$unit" || fail "$unit: $(cat "$unit")"
  port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  env -u LD_LIBRARY_PATH -u PLXSIM_SHARED plxsim-run TalvexServer debtest -nodb -ORBendPoint "giop:tcp:127.0.0.1:$port" \
    -dlist lab/debtest/1 > "$work/server.log" 2>&1 &
  server=$!
  state=$(/usr/bin/python3 - "$port" <<'PY'
import sys, time, tango
deadline = time.monotonic() + 60
while True:
    try:
        proxy = tango.DeviceProxy(f"tango://127.0.0.1:{sys.argv[1]}/lab/debtest/1#dbase=no")
        print(proxy.state(), proxy.ReadRegister(0))
        break
    except tango.DevFailed:
        if time.monotonic() > deadline:
            raise
        time.sleep(0.2)
PY
  ) || { kill "$server"; fail "no client reached the installed TalvexServer: $(cat "$work/server.log")"; }
  kill "$server"
  wait "$server" 2>/dev/null || true
  [ "$state" = "ON 0" ] || fail "the installed TalvexServer served: $state"
  echo "-- TalvexServer: its unit installed, and a simulated board served to a client"
fi

# An example through pkg-config.
[ "$(pkg-config --modversion talvex)" = "$version" ] || fail "pkg-config --modversion talvex: $(pkg-config --modversion talvex)"
[ "$(pkg-config --variable=plxsim_libdir talvex)" -ef "$plxsim_dir" ] || fail "pkg-config names another simulator folder"
streamed="262144 words streamed, 0 off the sample sequence"
cc -o "$work/stream_input" "$examples/stream_input.c" $(pkg-config --cflags --libs talvex) 2>"$work/cc.err" ||
  fail "cc ... \$(pkg-config --cflags --libs talvex) failed: $(cat "$work/cc.err")"
[ "$(plxsim-run "$work/stream_input")" = "$streamed" ] || fail "the pkg-config build did not stream on plxsim-run"
cc -o "$work/on_simulator" "$examples/stream_input.c" $(pkg-config --cflags --libs talvex) \
  $(pkg-config --variable=plxsim_libs talvex) 2>"$work/cc.err" || fail "cc ... plxsim_libs failed: $(cat "$work/cc.err")"
[ "$("$work/on_simulator")" = "$streamed" ] || fail "the build with plxsim_libs does not run on the simulator by itself"
echo "-- pkg-config: an example built, run through plxsim-run, and linked with the simulator"

# The consumer project through find_package.
cmake -S "$consumer" -B "$work/consumer" -DEXAMPLES="$examples" -DTALVEX_VERSION="$version" >"$work/consumer.log" 2>&1 ||
  fail "configuring the consumer failed: $(cat "$work/consumer.log")"
found=$(sed -n 's/^talvex_DIR:PATH=//p' "$work/consumer/CMakeCache.txt")
case "$found" in
  /usr/lib/*/cmake/talvex|/usr/lib/cmake/talvex) ;;
  *) fail "find_package found the package in '$found', not the system's" ;;
esac
cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 || fail "building the consumer failed: $(cat "$work/consumer.log")"
[ "$(plxsim-run "$work/consumer/stream_input_cxx")" = $'board 1: TALVEX-DIO32\n'"$streamed" ] ||
  fail "the find_package build did not stream"
[ "$(plxsim-run "$work/consumer/interrupt_event")" = "DMA channel 0 interrupt: event signalled" ] || fail "no interrupt event"
[ "$("$work/consumer/simulated_board")" = "Board # - 1 : Bus - 2 : Slot - 8 : SSID - 3100 : Type - TALVEX-HSI32" ] ||
  fail "the test on plxsim.h did not run"
[ "$("$work/consumer/stream_input_on_simulator")" = "$streamed" ] ||
  fail "a program linking talvex::plxsim does not run on the simulator by itself"
mapfile -t names < <(grep '^TALVEX_' "$exports")
[ "$(plxsim-run "$work/consumer/calling_convention" "${names[@]}")" = "calling convention: ok" ] ||
  fail "calls by plain name failed"
echo "-- find_package ($found): the consumer built and run"

# Removed again: nothing of theirs is left.
installed=false
remove
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -qv "not-installed"; then
    fail "$p is still known to dpkg"
  fi
done
left=()
while read -r path; do
  if { [ -e "$path" ] || [ -L "$path" ]; } && ! grep -qxF "$path" "$work/existing"; then
    left+=("$path")
  fi
done < <(sort -u "$work/listed" "$work/paths")
[ ${#left[@]} -eq 0 ] || fail "left after dpkg -r and --purge: ${left[*]}"
for path in /usr/share/man/man1/talvex.1.gz /usr/share/man/man1/plxsim-run.1.gz "$completion" /usr/bin/plxsim-run; do
  [ ! -e "$path" ] || fail "$path is left after removal"
done
if found=$(man -w talvex 2>/dev/null); then fail "man still finds talvex: $found"; fi
echo "-- removed: none of the $(wc -l < "$work/listed") paths dpkg listed is left"
rm -rf "$work"
echo "Debian packages: ok"

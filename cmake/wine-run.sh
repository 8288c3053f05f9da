#!/usr/bin/env bash
# Runs a program of a Windows cross build under wine, in the build's own wine
# prefix; the cross builds use it as their CMAKE_CROSSCOMPILING_EMULATOR.
#
#   wine-run.sh WINE PREFIX ARCH PROGRAM [ARGS...]
#   wine-run.sh WINE PREFIX ARCH --create-prefix
#   wine-run.sh WINE PREFIX ARCH --stop-server
#
# WINE is the wine loader (wine64 for win64, the 32-bit wine for win32),
# PREFIX the prefix directory, ARCH its architecture (win64 or win32).
#
# The prefix is created on first use, under a lock, so that programs started
# in parallel share one prefix; scripts/test-all.sh creates it up front with
# --create-prefix, and ends its wine server with --stop-server.
#
# A program whose wine crashes as it ends runs again (see below).
#
# The prefix's wine server, and the background processes of wine itself,
# are started here, apart from the program: with no descriptor of its
# output, which they would otherwise hold open (a test runner waits for
# that) for as long as they live. They stay for a minute after the last
# program ends.
set -euo pipefail

wine=$1 prefix=$2 arch=$3
shift 3

export WINEPREFIX=$prefix WINEARCH=$arch WINEDEBUG=-all
# No Mono and no Gecko: the prefix is for console programs only.
export WINEDLLOVERRIDES="mscoree,mshtml="

wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver

if [ "${1:-}" = "--stop-server" ]; then
  if [ -d "$prefix" ]; then
    "$wineserver" -k >/dev/null 2>&1 || true
    "$wineserver" -w
  fi
  exit 0
fi

# Runs a command with nothing of ours open: no output, no lock.
detached() {
  (
    for fd in /proc/$BASHPID/fd/*; do
      fd=${fd##*/}
      if [ "$fd" -gt 2 ]; then eval "exec $fd>&-" 2>/dev/null || true; fi
    done
    exec "$@"
  ) </dev/null >/dev/null 2>&1
}

mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
if [ ! -e "$prefix/.created" ]; then
  rm -rf "$prefix"
  if ! detached "$wine" wineboot -i; then
    echo "wine-run.sh: could not create the $arch wine prefix $prefix" >&2
    exit 125
  fi
  "$wineserver" -w  # the prefix is complete once its first server has written it
  touch "$prefix/.created"
fi
# The server starts, or exits at once with 2 when it is running already.
if detached "$wineserver" -p60; then
  detached "$wine" wineboot || true
fi
exec 9>&-

if [ "${1:-}" = "--create-prefix" ]; then
  exit 0
fi

# 32-bit wine now and then dies of SIGSEGV in its own thread teardown as a
# program ends (exit status 139, a crash of wine's Unix side: a fault of the
# program itself ends it with a Windows status, 0xC0000005 giving 5). Then
# the program runs again, up to three times in all. Its output is held back
# until the last run, so that the caller sees one run's output; each such
# crash is noted in PREFIX.crashes, which scripts/test-all.sh reports.
out=$(mktemp "$prefix.stdout.XXXXXX")
err=$(mktemp "$prefix.stderr.XXXXXX")
trap 'rm -f "$out" "$err"' EXIT
# Likewise, under a heavy parallel load wine now and then fails before the
# program has started: a failed run that printed nothing at all (every
# program run here prints when it runs) runs again too. A program that
# fails each time still fails.
for attempt in 1 2 3; do
  status=0
  "$wine" "$@" >"$out" 2>"$err" || status=$?
  [ "$attempt" -lt 3 ] || break
  if [ "$status" -eq 139 ]; then
    echo "wine died of SIGSEGV (run $attempt, run again): $*" >>"$prefix.crashes"
  elif [ "$status" -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
    echo "wine failed with status $status before any output (run $attempt, run again): $*" >>"$prefix.crashes"
  else
    break
  fi
done
cat "$out"
cat "$err" >&2
exit "$status"

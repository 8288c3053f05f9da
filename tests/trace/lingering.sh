#!/bin/sh
# talvex trace, waiting for a process of the program that goes on after
# the program has ended, is sent SIGTERM: it stops the wait and exits with
# the program's status. The child is then let go, and the folder of traces
# that talvex trace left for it is removed once it has ended.
# Usage: lingering.sh TOOL PROBE WORK
tool=$1 probe=$2 work=$3
stop=$work/stop
rm -f "$stop" "$stop.ready"
"$tool" trace --out "$work/lingering.txt" -- "$probe" --outlived-by 10 "$stop" >"$work/lingering.out" 2>"$work/lingering.err" &
tracer=$!
give_up() {
    echo "$1"
    kill "$tracer" 2>/dev/null
    touch "$stop"
    exit 1
}
i=0
until [ -e "$stop.ready" ] && grep -q "waiting for the processes it started" "$work/lingering.err"; do
    i=$((i + 1))
    [ "$i" -gt 300 ] && give_up "talvex trace did not say that it waits"
    sleep 0.1
done
kill -TERM "$tracer"
wait "$tracer"
echo "status $?"
touch "$stop"
child=$(sed -n 's/^child //p' "$work/lingering.out")
i=0
while kill -0 "$child" 2>/dev/null; do
    i=$((i + 1))
    [ "$i" -gt 100 ] && { echo "the child did not end"; exit 1; }
    sleep 0.1
done
left=$(sed -n 's/.*; the trace of each process is left in \(.*\)$/\1/p' "$work/lingering.err")
case $left in
*/talvex-trace-*) rm -rf "$left" ;;
esac

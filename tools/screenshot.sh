#!/usr/bin/env bash
# Starts the program under Xvfb inside a private network namespace, waits, optionally runs
# xdotool actions, and saves a screenshot of the screen.
#   tools/screenshot.sh PROGRAM OUT.png [SECONDS] [XDOTOOL ARGS...]
# The SetUp tab with a simulated USB line of eight fixtures, set up by the test program
# (the program itself has no simulated devices):
#   tools/screenshot.sh --devices TEST-PROGRAM OUT.png
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = "--devices" ]; then
  tests=$(realpath "$2"); out=$(realpath -m "$3")
  exec bash "$here/netns-run.sh" xvfb-run -a -s "-screen 0 1024x768x24" \
    env QUARVEL_SCREENSHOT="$out" "$tests" --gtest_filter='RDMDevicesScreen.*'
fi

if [ "${1:-}" = "--inner" ]; then
  shift
  program=$1; out=$2; wait=$3; shift 3
  "$program" > "${out%.png}.log" 2>&1 &
  pid=$!
  sleep "$wait"
  if [ $# -gt 0 ]; then xdotool "$@"; sleep 1; fi
  import -window root "$out"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  exit 0
fi

program=$(realpath "$1"); out=$(realpath -m "$2"); wait=${3:-3}
shift $(( $# >= 3 ? 3 : $# ))
exec bash "$here/netns-run.sh" xvfb-run -a -s "-screen 0 1024x768x24" \
  bash "$here/screenshot.sh" --inner "$program" "$out" "$wait" "$@"

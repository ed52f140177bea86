#!/usr/bin/env bash
# Starts the program under Xvfb inside a private network namespace, waits, optionally runs
# xdotool actions, and saves a screenshot of the screen.
#   tools/screenshot.sh PROGRAM OUT.png [SECONDS] [XDOTOOL ARGS...]
# With SCREENSHOT_PEER set to a peer program (such as build-test/tests/quarvel_sim_board),
# that program is started first in the same namespace as "PEER NET READY-FILE" (net
# SCREENSHOT_PEER_NET, 79 unless set) and the program starts once the peer is ready.
# The SetUp tab with the simulated board found and selected:
#   SCREENSHOT_PEER=build-test/tests/quarvel_sim_board tools/screenshot.sh PROGRAM zdax.png 5 \
#     search --sync --onlyvisible --name "MerVane Quarvel Tool" mousemove --window %1 166 53 click 1 \
#     sleep 3 mousemove --window %1 100 120 click 1 sleep 2
# The SetUp tab with a simulated USB line of eight fixtures, set up by the test program
# (the program itself has no simulated devices):
#   tools/screenshot.sh --devices TEST-PROGRAM OUT.png
# The DMX Monitor tab while a simulated peer streams 24 universes, and the About tab, both
# set up by the test program:
#   tools/screenshot.sh --monitor TEST-PROGRAM OUT.png
#   tools/screenshot.sh --about TEST-PROGRAM OUT.png
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

case "${1:-}" in
  --devices) filter='RDMDevicesScreen.*' ;;
  --monitor) filter='DMXMonitorScreen.*' ;;
  --about) filter='AboutScreen.*' ;;
  *) filter="" ;;
esac
if [ -n "$filter" ]; then
  tests=$(realpath "$2"); out=$(realpath -m "$3")
  exec bash "$here/netns-run.sh" xvfb-run -a -s "-screen 0 1024x768x24" \
    env QUARVEL_SCREENSHOT="$out" "$tests" --gtest_filter="$filter"
fi

if [ "${1:-}" = "--inner" ]; then
  shift
  program=$1; out=$2; wait=$3; shift 3
  peer_pid=""
  if [ -n "${SCREENSHOT_PEER:-}" ]; then
    ready=$(mktemp -u)
    "$SCREENSHOT_PEER" "${SCREENSHOT_PEER_NET:-79}" "$ready" > "${out%.png}.peer.log" 2>&1 &
    peer_pid=$!
    for _ in $(seq 1 100); do [ -s "$ready" ] && break; sleep 0.1; done
    [ -s "$ready" ] || { echo "screenshot: the peer did not start" >&2; cat "${out%.png}.peer.log" >&2; exit 1; }
    rm -f "$ready"
  fi
  "$program" > "${out%.png}.log" 2>&1 &
  pid=$!
  sleep "$wait"
  if [ $# -gt 0 ]; then xdotool "$@"; sleep 1; fi
  import -window root "$out"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ -n "$peer_pid" ]; then kill "$peer_pid" 2>/dev/null || true; wait "$peer_pid" 2>/dev/null || true; fi
  exit 0
fi

program=$(realpath "$1"); out=$(realpath -m "$2"); wait=${3:-3}
shift $(( $# >= 3 ? 3 : $# ))
if [ -n "${SCREENSHOT_PEER:-}" ]; then SCREENSHOT_PEER=$(realpath "$SCREENSHOT_PEER"); export SCREENSHOT_PEER; fi
exec bash "$here/netns-run.sh" xvfb-run -a -s "-screen 0 1024x768x24" \
  bash "$here/screenshot.sh" --inner "$program" "$out" "$wait" "$@"

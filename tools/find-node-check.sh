#!/usr/bin/env bash
# Starts the program beside a real Art-Net node (Debian's olad) in a private network
# namespace, on an Xvfb display of its own, clicks "Find RDM Interfaces", saves a
# screenshot, and checks that the program logged the node.
#   tools/find-node-check.sh PROGRAM [OUT.png]
# Exit 0 when the node was found; the program's log is kept next to the screenshot.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

if [ "${1:-}" != "--inner" ]; then
  [ $# -ge 1 ] || { echo "usage: $0 PROGRAM [OUT.png]" >&2; exit 2; }
  program=$(realpath "$1"); out=$(realpath -m "${2:-find-node.png}")
  exec bash "$here/netns-run.sh" bash "$here/find-node-check.sh" --inner "$program" "$out"
fi

program=$2; out=$3
log=${out%.png}.log
mkdir -p "$(dirname "$out")"
for tool in olad Xvfb xdotool import; do
  command -v "$tool" > /dev/null || { echo "find-node-check: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d)
chmod 755 "$work" # olad, running as its own user, reads its configuration below it
ns=qkfind$$
tool_ip=198.18.77.1
peer_ip=198.18.77.2
program_pid=""; xvfb_pid=""

cleanup() {
  if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null || true; wait "$program_pid" 2>/dev/null || true; fi
  bash "$root/tests/peers/olad-node.sh" stop "$work/ola" || true
  ip netns del "$ns" 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The node's namespace, joined to ours by a veth, with the limited broadcast routed through it.
ip netns add "$ns"
ip link add qkfa type veth peer name qkfb
ip link set qkfb netns "$ns"
ip addr add "$tool_ip/24" brd + dev qkfa
ip link set qkfa up
ip route add 255.255.255.255/32 dev qkfa
ip -n "$ns" addr add "$peer_ip/24" brd + dev qkfb
ip -n "$ns" link set qkfb up
ip -n "$ns" link set lo up
ip -n "$ns" route add 255.255.255.255/32 dev qkfb
bash "$root/tests/peers/olad-node.sh" start "$ns" "$peer_ip" "$work/ola"

# A display of a known size, so the window lands where the click expects it; Xvfb picks a
# free display number itself.
# -noreset: each short-lived xdotool is the server's last client until the program connects,
# and a server that resets on every such exit once left a new client's connection unserved.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3> "$work/display" 2> "$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "find-node-check: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"

mkdir -p "$work/home"
HOME="$work/home" "$program" > "$log" 2>&1 &
program_pid=$!

# An X client that gets no answer is given up, not waited for.
x11() { timeout 20 "$@"; }

# The window's position, once JUCE has stopped replacing it while building it.
window_geometry() {
  local wid geometry again
  for _ in $(seq 1 60); do
    wid=$(x11 xdotool search --onlyvisible --name "MerVane Quarvel Tool" 2> /dev/null | tail -n 1) || wid=""
    if [ -n "$wid" ] && geometry=$(x11 xdotool getwindowgeometry --shell "$wid" 2> /dev/null); then
      sleep 1
      again=$(x11 xdotool getwindowgeometry --shell "$wid" 2> /dev/null) || again=""
      if [ "$again" = "$geometry" ]; then echo "$geometry"; return 0; fi
    fi
    sleep 0.5
  done
  return 1
}

# A click counts once the program logs the Find command it queued; a busy machine may
# drop one made while the window is still coming up, so try again.
clicked=0
for _ in $(seq 1 10); do
  geometry=$(window_geometry) || { echo "find-node-check: the main window did not appear" >&2; cat "$log" >&2; exit 1; }
  eval "$geometry"
  # No window manager: the window's origin is its content's. The tabs sit 4 px in and their
  # pages 30 px down; the Find button is at 87..237, 8..38 of the SetUp page. JUCE moves the
  # window once it is up, and a click made just before the move may land on another tab: so
  # every try shows the SetUp tab (4..63, 0..28) first.
  x11 xdotool mousemove $(( X + 4 + 30 )) $(( Y + 15 )) click 1 || true
  x11 xdotool mousemove $(( X + 4 + 162 )) $(( Y + 30 + 23 )) click 1 || true
  for _ in $(seq 1 30); do
    if grep -qF "FIND_RDM_INTFCS,FIND_RDM_INTFCS_W" "$log"; then clicked=1; break; fi
    sleep 0.1
  done
  [ "$clicked" = 1 ] && break
done
if [ "$clicked" != 1 ]; then
  x11 import -window root "$out" || true
  echo "find-node-check: the Find button never took the click; the screen is in $out" >&2
  exit 1
fi

expected="Added ArtNet Interface: $peer_ip"
found=0
for _ in $(seq 1 200); do
  if grep -qF "$expected" "$log"; then found=1; break; fi
  sleep 0.1
done
# The Find chain refreshes the table again 1.5 s after the click.
sleep 2
x11 import -window root "$out"

if [ "$found" = 1 ]; then
  echo "find-node-check: found the node at $peer_ip; screenshot $out"
  exit 0
fi
echo "find-node-check: no line \"$expected\" in the program's log $log" >&2
exit 1

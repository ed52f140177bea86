#!/usr/bin/env bash
# A real Art-Net node for tests: Debian's olad with only its Art-Net plugin, run as its own
# user inside a network namespace that the caller made. Never run it on the host network.
#   olad-node.sh start NETNS IP DIR [SUBNET]  start olad, patch output port 0 and input port 0
#   olad-node.sh stop DIR               stop it
#   olad-node.sh exec NETNS CMD...      run an ola client tool against it
set -euo pipefail

cmd=$1; shift
case "$cmd" in
start)
  ns=$1; ip=$2; dir=$3; subnet=${4:-0}
  [ "$(ip netns identify $$ 2>/dev/null)" != "$ns" ] || true
  if ! ip netns list | grep -qw "$ns"; then echo "olad-node: no namespace $ns" >&2; exit 2; fi
  mkdir -p "$dir/conf"
  # Every plugin but Art-Net off; the file names are olad's own.
  for p in dummy e131 espnet ftdidmx gpio karate kinet milinst opendmx openpixelcontrol osc \
           pathport renard sandnet shownet spi stageprofi uartdmx usbdmx usbserial dmx4linux nanoleaf; do
    echo "enabled = false" > "$dir/conf/ola-$p.conf"
  done
  cat > "$dir/conf/ola-artnet.conf" <<CONF
always_broadcast = true
enabled = true
ip = $ip
long_name = Test Art-Net node
net = 0
output_ports = 4
short_name = TestNode
subnet = $subnet
use_limited_broadcast = false
use_loopback = false
CONF
  chown -R olad:nogroup "$dir"
  # olad runs as its own user: a folder it cannot reach leaves it on its defaults (every
  # plugin on, another node name) without failing.
  if ! setpriv --reuid=olad --regid=nogroup --clear-groups test -r "$dir/conf/ola-artnet.conf"; then
    echo "olad-node: user olad cannot read $dir/conf; make the folders above it searchable" >&2
    exit 2
  fi
  ip netns exec "$ns" setpriv --reuid=olad --regid=nogroup --clear-groups \
    olad -c "$dir/conf" --no-http --no-register-with-dns-sd -l 3 > "$dir/olad.log" 2>&1 &
  echo $! > "$dir/olad.pid"
  # The Art-Net device by its name (other plugins may register devices before it), once
  # its ports are listed; patched until the listing shows both ports patched.
  for _ in $(seq 1 300); do
    if ip netns exec "$ns" ola_dev_info > "$dir/devices.txt" 2>/dev/null; then
      dev=$(sed -n 's/^Device \([0-9]*\): ArtNet.*/\1/p' "$dir/devices.txt" | head -n 1)
      if [ -n "$dev" ]; then
        ports=$(awk -v d="Device $dev:" '/^Device /{on = index($0, d) == 1; next} on' "$dir/devices.txt")
        if printf '%s\n' "$ports" | grep -q "port 0, OUT.*patched to universe 1" \
           && printf '%s\n' "$ports" | grep -q "port 0, IN.*patched to universe 2"; then
          echo "$dev" > "$dir/device"
          exit 0
        fi
        if printf '%s\n' "$ports" | grep -q "port 0, OUT" && printf '%s\n' "$ports" | grep -q "port 0, IN"; then
          ip netns exec "$ns" ola_patch -d "$dev" -p 0 -u 1 > /dev/null 2>&1 || true
          ip netns exec "$ns" ola_patch -d "$dev" -p 0 -u 2 -i > /dev/null 2>&1 || true
          continue
        fi
      fi
    fi
    sleep 0.1
  done
  echo "olad-node: olad did not come up; log:" >&2; cat "$dir/olad.log" >&2; exit 1
  ;;
stop)
  dir=$1
  if [ -f "$dir/olad.pid" ]; then kill "$(cat "$dir/olad.pid")" 2>/dev/null || true; rm -f "$dir/olad.pid"; fi
  ;;
exec)
  ns=$1; shift
  exec ip netns exec "$ns" "$@"
  ;;
*) echo "usage: $0 start NETNS IP DIR | stop DIR | exec NETNS CMD..." >&2; exit 2 ;;
esac

#!/usr/bin/env bash
# Runs a command in a private network namespace (loopback only) with a private mount
# namespace, so that nothing it sends reaches the host's networks and any test
# namespaces it makes stay invisible outside. Never falls back to the host network.
set -euo pipefail

if ! unshare --net --mount --propagation private true 2>/dev/null; then
  echo "error: cannot create a private network namespace (unshare --net needs root or user namespaces); refusing to run on the host network" >&2
  exit 2
fi

exec unshare --net --mount --propagation private bash -c '
  set -e
  ip link set lo up
  mount -t tmpfs tmpfs /run/netns 2>/dev/null || { mkdir -p /run/netns && mount -t tmpfs tmpfs /run/netns; }
  exec "$@"' netns-run "$@"

#!/usr/bin/env bash
# Measures the CPU that the idle program takes on one core, beside a bare JUCE window with a
# 5 ms timer, in the same run: both under one Xvfb inside a private network namespace, pinned
# to the same core, measured in turns. Prints each figure and the goal beside it, with the
# wake-ups a second of each (voluntary context switches of all its threads); exits non-zero
# when the goal is missed. Measure on a busy machine (a build on the other cores), as a user runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-bench-pass
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j"${JOBS:-3}" --target Quarvel quarvel_bare_window

program="$PWD/$build/Quarvel_artefacts/Release/Quarvel"
bare="$PWD/$build/tests/quarvel_bare_window_artefacts/Release/BareWindow"
[ -x "$bare" ] || bare="$(find "$PWD/$build/tests" -type f -name BareWindow -perm -u+x | head -1)"

exec bash tools/netns-run.sh bash -c '
  set -euo pipefail
  program="$1" bare="$2" seconds="${SECONDS_PER_RUN:-20}" rounds="${ROUNDS:-2}" core="${CORE:-$(( $(nproc) - 1 ))}"
  home="$(mktemp -d)"
  trap "kill \$xvfb 2>/dev/null || true; rm -rf \"\$home\"" EXIT
  Xvfb :77 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  sleep 1
  export DISPLAY=:77 HOME="$home"
  hz=$(getconf CLK_TCK)

  # Voluntary context switches of all threads of a process so far.
  wakes() { cat /proc/$1/task/*/status 2>/dev/null | awk "/^voluntary_ctxt_switches/ { s += \$2 } END { print s + 0 }"; }

  # CPU of one process (all its threads) over $seconds after a settling time, in percent of a
  # core, and its wake-ups a second.
  measure() {
    taskset -c "$core" "$1" >/dev/null 2>&1 &
    local pid=$!
    sleep 4
    local a b t0 t1 wa wb
    a=$(awk "{print \$14+\$15}" /proc/$pid/stat); wa=$(wakes $pid); t0=$(date +%s.%N)
    sleep "$seconds"
    b=$(awk "{print \$14+\$15}" /proc/$pid/stat); wb=$(wakes $pid); t1=$(date +%s.%N)
    kill "$pid"; wait "$pid" 2>/dev/null || true
    awk -v a="$a" -v b="$b" -v wa="$wa" -v wb="$wb" -v t0="$t0" -v t1="$t1" -v hz="$hz" \
      "BEGIN { printf \"%.2f %.0f\", 100 * (b - a) / hz / (t1 - t0), (wb - wa) / (t1 - t0) }"
  }

  bsum=0; psum=0
  for r in $(seq 1 "$rounds"); do
    read -r b bw <<< "$(measure "$bare")"; read -r p pw <<< "$(measure "$program")"
    echo "round $r: bare window ${b} % (${bw} wake-ups/s)   idle program ${p} % (${pw} wake-ups/s)"
    bsum=$(awk -v s="$bsum" -v x="$b" "BEGIN { print s + x }"); psum=$(awk -v s="$psum" -v x="$p" "BEGIN { print s + x }")
  done
  awk -v b="$bsum" -v p="$psum" -v n="$rounds" "BEGIN {
    b /= n; p /= n; ratio = b > 0 ? p / b : 0
    printf \"bare JUCE window, 5 ms timer: %.2f %% of a core\n\", b
    printf \"idle program:                 %.2f %% of a core = %.2f x the bare window (goal <= 1.20 x) %s\n\", p, ratio, ratio <= 1.2 ? \"met\" : \"MISSED\"
    exit (b > 0 && ratio <= 1.2) ? 0 : 1
  }"
' bench-idle "$program" "$bare"

#!/usr/bin/env bash
# Measures the CPU that the idle program takes on one core, beside a bare JUCE window with a
# 5 ms timer, in the same run: both under one Xvfb inside a private network namespace, pinned
# to the same core, measured in turns. Prints each figure and the goal beside it, with the
# wake-ups a second of each (voluntary context switches of all its threads).
# A figure counts only for a process seen running with its main window shown (found by its
# title on the benchmark's display) before the measurement and still running after it.
# Exits 1 when the goal is missed, 2 when it could not measure (says why).
# Measure on a busy machine (a build on the other cores), as a user runs it.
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
  xvfb="" pid=""
  trap "[ -z \"\$pid\" ] || kill \$pid 2>/dev/null || true; [ -z \"\$xvfb\" ] || kill \$xvfb 2>/dev/null || true; rm -rf \"\$home\"" EXIT

  # What keeps a figure from counting: the reason, and no verdict.
  cannot() { echo "bench-idle: could not measure: $*" >&2; echo "no verdict: NOT MEASURED" >&2; exit 2; }

  # A display of its own: Xvfb picks a free number, so another X server on any display (a test
  # run, another benchmark, a desktop) is no obstacle.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3> "$home/display" 2> "$home/xvfb.log" &
  xvfb=$!
  for _ in $(seq 1 100); do [ -s "$home/display" ] && break; sleep 0.1; done
  [ -s "$home/display" ] || { cat "$home/xvfb.log" >&2; cannot "Xvfb did not start"; }
  export DISPLAY=":$(head -n 1 "$home/display")" HOME="$home"
  hz=$(getconf CLK_TCK)

  # Still running: present and neither a zombie nor dead (state, the field after the name).
  running() { local s; s=$(cat /proc/$1/stat 2>/dev/null) || return 1; s=${s##*) }; [ "${s%% *}" != Z ] && [ "${s%% *}" != X ]; }
  # Its window with this title, mapped on our display.
  shown() { timeout 10 xdotool search --all --onlyvisible --pid "$1" --name "^$2\$" > /dev/null 2>&1; }
  # User and system CPU ticks of all its threads so far.
  ticks() { local s; s=$(cat /proc/$1/stat 2> /dev/null) || return 1; s=${s##*) }; awk "{ print \$12 + \$13 }" <<< "$s"; }
  # Voluntary context switches of all threads of a process so far.
  wakes() { cat /proc/$1/task/*/status 2> /dev/null | awk "/^voluntary_ctxt_switches/ { s += \$2; n++ } END { if (n == 0) exit 1; print s }"; }

  # CPU of one process (all its threads) over $seconds once its window has shown and it has
  # settled, in percent of a core (cpu), and its wake-ups a second (wake). Runs in this shell,
  # so that a failure ends the benchmark instead of turning into a figure.
  measure() {
    local exe=$1 title=$2 name=$3 a b t0 t1 wa wb up=0
    taskset -c "$core" "$exe" > "$home/$name.log" 2>&1 &
    pid=$!
    for _ in $(seq 1 60); do
      running $pid || { tail -n 5 "$home/$name.log" >&2; cannot "the $name exited before its window \"$title\" showed"; }
      if shown $pid "$title"; then up=1; break; fi
      sleep 0.5
    done
    [ $up = 1 ] || cannot "the $name showed no window \"$title\" in 30 s"
    sleep 4
    running $pid || cannot "the $name exited before the measurement"
    a=$(ticks $pid) && wa=$(wakes $pid) || cannot "the $name could not be read before the measurement"
    t0=$(date +%s.%N)
    sleep "$seconds"
    running $pid || cannot "the $name exited during the measurement"
    b=$(ticks $pid) && wb=$(wakes $pid) || cannot "the $name could not be read after the measurement"
    t1=$(date +%s.%N)
    running $pid || cannot "the $name exited during the measurement"
    shown $pid "$title" || cannot "the window \"$title\" of the $name went away during the measurement"
    kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
    read -r cpu wake <<< "$(awk -v a="$a" -v b="$b" -v wa="$wa" -v wb="$wb" -v t0="$t0" -v t1="$t1" -v hz="$hz" \
      "BEGIN { printf \"%.2f %.0f\", 100 * (b - a) / hz / (t1 - t0), (wb - wa) / (t1 - t0) }")"
  }

  bsum=0; psum=0
  for r in $(seq 1 "$rounds"); do
    measure "$bare" "Bare window" "bare window"; b=$cpu bw=$wake
    measure "$program" "MerVane Quarvel Tool" "program"; p=$cpu pw=$wake
    echo "round $r: bare window ${b} % (${bw} wake-ups/s)   idle program ${p} % (${pw} wake-ups/s)"
    bsum=$(awk -v s="$bsum" -v x="$b" "BEGIN { print s + x }"); psum=$(awk -v s="$psum" -v x="$p" "BEGIN { print s + x }")
  done
  # A bare window that took no CPU at all cannot be the reference of a ratio.
  awk -v b="$bsum" "BEGIN { exit b > 0 ? 0 : 1 }" || cannot "the bare window took no CPU in $rounds rounds"
  awk -v b="$bsum" -v p="$psum" -v n="$rounds" "BEGIN {
    b /= n; p /= n; ratio = p / b
    printf \"bare JUCE window, 5 ms timer: %.2f %% of a core\n\", b
    printf \"idle program:                 %.2f %% of a core = %.2f x the bare window (goal <= 1.20 x) %s\n\", p, ratio, ratio <= 1.2 ? \"met\" : \"MISSED\"
    exit ratio <= 1.2 ? 0 : 1
  }"
' bench-idle "$program" "$bare"

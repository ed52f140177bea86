#!/usr/bin/env bash
# Measures the CPU that the idle program takes on one core, beside a bare JUCE window with a
# 5 ms timer, in the same run: both under one Xvfb inside a private network namespace, pinned
# to the same core, measured in turns. Prints each figure and the goal beside it, with the
# wake-ups a second of each (voluntary context switches of all its threads).
# A figure counts only for a process that runs: seen with its main window shown (found by its
# title on the benchmark's display) before the measurement and still after it, never stopped
# (state T or t) before, during (looked at ten times a second) or after it, and woken often
# enough for its 5 ms tick to run: the bare window at least 100 times a second, the program at
# least half as often as the bare window in the same round. A stopped or frozen process takes
# no CPU, so its figure would read as a goal met.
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
  # SIGKILL: a stopped or frozen process would keep a SIGTERM pending for ever.
  trap "[ -z \"\$pid\" ] || kill -KILL \$pid 2>/dev/null || true; [ -z \"\$xvfb\" ] || kill \$xvfb 2>/dev/null || true; rm -rf \"\$home\"" EXIT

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
  # This shell looks at the process while it is measured: off the measured core, so that it
  # does not compete with it there.
  others=$(awk -v c="$core" -v n="$(nproc)" "BEGIN { for (i = 0; i < n; i++) if (i != c) printf \"%s%d\", (k++ ? \",\" : \"\"), i }")
  [ -z "$others" ] || taskset -cp "$others" $$ > /dev/null

  # A pipe nobody writes to: "read -t" on it waits without starting a process.
  mkfifo "$home/wait"; exec 4<> "$home/wait"
  pause() { read -r -t "$1" -u 4 _ || true; }

  # The state letter of a process (the field after its name) in st, or "gone"; starts no process.
  state() { local s; st=gone; { read -r s < /proc/$1/stat; } 2> /dev/null || return 0; s=${s##*) }; st=${s%% *}; }
  # Refuses a process that has exited or is stopped (by a signal, or a tracer).
  runs() {
    state $1
    case "$st" in
      gone|Z|X) cannot "the $2 exited $3" ;;
      T|t) cannot "the $2 was stopped (state $st) $3" ;;
    esac
  }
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
    local exe=$1 title=$2 name=$3 a b t0 t1 wa wb end st up=0
    taskset -c "$core" "$exe" > "$home/$name.log" 2>&1 &
    pid=$!
    for _ in $(seq 1 60); do
      state $pid; case "$st" in gone|Z|X) tail -n 5 "$home/$name.log" >&2 ;; esac
      runs $pid "$name" "before its window \"$title\" showed"
      if shown $pid "$title"; then up=1; break; fi
      sleep 0.5
    done
    [ $up = 1 ] || cannot "the $name showed no window \"$title\" in 30 s"
    sleep 4
    runs $pid "$name" "before the measurement"
    a=$(ticks $pid) && wa=$(wakes $pid) || cannot "the $name could not be read before the measurement"
    t0=$(date +%s.%N)
    # Looked at ten times a second: a stop between the two readings takes no CPU either.
    end=$(( ${EPOCHREALTIME//[.,]/} + seconds * 1000000 ))
    while [ "${EPOCHREALTIME//[.,]/}" -lt $end ]; do
      pause 0.1
      runs $pid "$name" "during the measurement"
    done
    b=$(ticks $pid) && wb=$(wakes $pid) || cannot "the $name could not be read after the measurement"
    t1=$(date +%s.%N)
    runs $pid "$name" "during the measurement"
    shown $pid "$title" || cannot "the window \"$title\" of the $name went away during the measurement"
    runs $pid "$name" "after the measurement"
    kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
    read -r cpu wake <<< "$(awk -v a="$a" -v b="$b" -v wa="$wa" -v wb="$wb" -v t0="$t0" -v t1="$t1" -v hz="$hz" \
      "BEGIN { printf \"%.2f %.0f\", 100 * (b - a) / hz / (t1 - t0), (wb - wa) / (t1 - t0) }")"
  }

  bsum=0; psum=0
  for r in $(seq 1 "$rounds"); do
    measure "$bare" "Bare window" "bare window"; b=$cpu bw=$wake
    # Its 5 ms timer alone wakes it 200 times a second.
    [ "$bw" -ge 100 ] || cannot "the bare window woke $bw times a second in round $r, fewer than 100: its 5 ms timer did not run"
    measure "$program" "MerVane Quarvel Tool" "program"; p=$cpu pw=$wake
    pmin=$(( (bw + 1) / 2 ))
    echo "round $r: bare window ${b} % (${bw} wake-ups/s, goal >= 100)   idle program ${p} % (${pw} wake-ups/s, goal >= ${pmin}, half the bare window)"
    [ "$pw" -ge "$pmin" ] || cannot "the program woke $pw times a second in round $r, fewer than half the bare window'"'"'s $bw: its 5 ms tick did not run"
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

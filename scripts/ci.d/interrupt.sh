#!/usr/bin/env bash
# scripts/test.sh cut short (Ctrl-C, a timeout's TERM), on its own step
# machinery with a step that only waits: the step's command and what it
# started are stopped, the last line names the step, the exit code is the
# signal's (130, 143), and a second signal changes nothing. Then this check
# itself, run as a step of that machinery and cut short while its own run
# waits: nothing of it is left, neither processes nor its folder.
#
# With --hold (the second part's inner check): one run is started and
# waited for, with no signal sent.
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
run="" outer=""
# Cut short, this check ends what it started, as test.sh ends a step: its
# runs live in process groups of their own (and so do their steps), out of
# reach of the signal test.sh sends to this script's group.
end_group() {  # pgid: ends the group and every group started under it
  # Stopped first, so that it starts nothing more while the groups under
  # it are found; a child not yet in a group of its own is still in this one.
  kill -STOP -- "-$1" 2>/dev/null || return 0
  local below
  for below in $(ps -eo pid=,ppid=,pgid= | awk -v g="$1" '
      { group[$1] = $3; parent[$1] = $2 }
      END { for (p in group) if (group[p] == p && p != g && group[parent[p]] == g) print p }'); do
    end_group "$below"
  done
  kill -KILL -- "-$1" 2>/dev/null || true
}
cleanup() {
  # Cut short: bash's notes of the jobs killed here would only be noise.
  [ -z "$run$outer" ] || exec 2>/dev/null
  if [ -n "$run" ]; then
    end_group "$run"
    [ ! -s "$work/sleeper" ] || kill -KILL "$(cat "$work/sleeper")" 2>/dev/null || true
  fi
  [ -z "$outer" ] || end_group "$outer"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A run of the step machinery with a step that only waits, in a group of
# its own (with job control, which also keeps INT: a shell's background
# command otherwise ignores it); sets run.
start_run() {
  rm -f "$work/sleeper"
  set -m
  bash -c 'set -euo pipefail; jobs=1; source scripts/ci.d/steps
           step quick true
           step "slow one" bash -c "sleep 60 & echo \$! >'"$work"'/sleeper; wait"' >"$work/log" 2>&1 &
  run=$!
  set +m
  for _ in $(seq 100); do [ -s "$work/sleeper" ] && break; sleep 0.05; done
}

# Whether a process is there; one that has ended but not been reaped yet
# (a zombie) counts as gone.
running() {  # pid
  ps -o stat= -p "$1" 2>/dev/null | grep -qv '^Z'
}

if [ "${1:-}" = --hold ]; then
  start_run
  wait "$run"
  exit 0
fi

status=0
for signal in INT TERM; do
  start_run
  kill -"$signal" "$run"
  kill -"$([ "$signal" = INT ] && echo TERM || echo INT)" "$run" 2>/dev/null || true
  # It ends at once when its step's command is stopped; a run still there
  # after 10 s is ended here, and fails the check.
  for _ in $(seq 100); do [ -n "$(jobs -rp)" ] || break; sleep 0.1; done
  kill -KILL -- "-$run" 2>/dev/null || true
  rc=0
  wait "$run" 2>/dev/null || rc=$?
  run=""
  want=$([ "$signal" = INT ] && echo 130 || echo 143)
  sleeper=$(cat "$work/sleeper" 2>/dev/null || echo none)
  left=stopped
  if running "$sleeper"; then
    left="still running"
    kill "$sleeper"
  fi
  if [ "$rc" != "$want" ] || ! tail -n 1 "$work/log" | grep -Eqx 'interrupted during slow one after [0-9]+ s' ||
     [ "$(grep -c '^interrupted' "$work/log")" != 1 ] || [ "$left" != stopped ]; then
    echo "interrupt: $signal: exit $rc (wanted $want), the step's command $left; its output:"
    cat "$work/log"
    status=1
  fi
done

# This check as a step, cut short by INT while its run waits, as test.sh is
# when Ctrl-C comes during this step. Its folder is made in one of ours, so
# that what it leaves is seen.
mkdir "$work/tmp"
set -m
TMPDIR=$work/tmp bash -c 'set -euo pipefail; jobs=1; source scripts/ci.d/steps
                         step interrupt bash scripts/ci.d/interrupt.sh --hold' >"$work/outer" 2>&1 &
outer=$!
set +m
held=""
for _ in $(seq 100); do
  held=$(cat "$work"/tmp/*/sleeper 2>/dev/null || true)
  [ -n "$held" ] && break
  sleep 0.02
done
# Its processes: the sleeper and those above it up to the step, this check.
tree=""
pid=$held
while [ -n "$pid" ] && [ "$pid" != "$outer" ] && [ "$pid" -gt 1 ]; do
  tree+=" $pid"
  pid=$(ps -o ppid= -p "$pid" 2>/dev/null | tr -d ' ' || true)
done
kill -INT "$outer"
rc=0
wait "$outer" || rc=$?
outer=""
left=""
for _ in $(seq 50); do  # a killed process may take a moment to go
  left=""
  for pid in $tree; do running "$pid" && left+=" [$(ps -o args= -p "$pid")]"; done
  [ -n "$left" ] || break
  sleep 0.02
done
kept=$(ls -A "$work/tmp")
if [ -z "$held" ] || [ "$rc" != 130 ] || [ -n "$left" ] || [ -n "$kept" ]; then
  said="exit $rc (wanted 130)"
  if [ -z "$held" ]; then said+=", its run never started"; else said+=", still running:${left:- none}"; fi
  said+=", its folder ${kept:+left: }${kept:-removed}"
  echo "interrupt: this check cut short as a step: $said; its output:"
  cat "$work/outer"
  for pid in $tree; do kill -KILL "$pid" 2>/dev/null || true; done
  status=1
fi
[ "$status" -eq 0 ] || exit 1
echo "interrupt: a run cut short by INT or TERM stops its step and says so, and this check cut short leaves nothing"

#!/usr/bin/env bash
# scripts/test.sh cut short (Ctrl-C, a timeout's TERM), on its own step
# machinery with a step that only waits: the step's command and what it
# started are stopped, the last line names the step, the exit code is the
# signal's (130, 143), and a second signal changes nothing.
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for signal in INT TERM; do
  rm -f "$work/sleeper"
  # With job control the run is a group of its own, which keeps INT (a
  # shell's background command otherwise ignores it).
  set -m
  bash -c 'set -euo pipefail; jobs=1; source scripts/ci.d/steps
           step quick true
           step "slow one" bash -c "sleep 60 & echo \$! >'"$work"'/sleeper; wait"' >"$work/log" 2>&1 &
  run=$!
  set +m
  for _ in $(seq 100); do [ -s "$work/sleeper" ] && break; sleep 0.05; done
  kill -"$signal" "$run"
  kill -"$([ "$signal" = INT ] && echo TERM || echo INT)" "$run" 2>/dev/null || true
  # It ends at once when its step's command is stopped; a run still there
  # after 10 s is ended here, and fails the check.
  for _ in $(seq 100); do [ -n "$(jobs -rp)" ] || break; sleep 0.1; done
  kill -KILL -- "-$run" 2>/dev/null || true
  rc=0
  wait "$run" 2>/dev/null || rc=$?
  want=$([ "$signal" = INT ] && echo 130 || echo 143)
  sleeper=$(cat "$work/sleeper" 2>/dev/null || echo none)
  # A process that has ended but not been reaped yet (a zombie) counts as gone.
  left=stopped
  if ps -o stat= -p "$sleeper" 2>/dev/null | grep -qv '^Z'; then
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
[ "$status" -eq 0 ] || exit 1
echo "interrupt: a run cut short by INT or TERM stops its step and says so"

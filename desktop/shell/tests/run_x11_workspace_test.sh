#!/usr/bin/env bash
# Runs the X11 workspace test on a display of its own: Xvfb on a free display
# number, openbox as the window manager (it maintains _NET_ACTIVE_WINDOW), a
# private session bus, and a second private bus in place of the system bus.
# Usage: run_x11_workspace_test.sh [--no-buses] <test binary> [test args...]
# With --no-buses both bus addresses point nowhere.
# Exits 77 (skipped) when a needed program is missing.
set -euo pipefail

no_buses=0
if [ "${1:-}" = "--no-buses" ]; then
  no_buses=1
  shift
fi
test_bin=$1
shift

for tool in Xvfb openbox xdotool xmessage xprop dbus-daemon; do
  if ! command -v "$tool" >/dev/null; then
    echo "run_x11_workspace_test: $tool is not installed" >&2
    exit 77
  fi
done

work=$(mktemp -d /tmp/quorvelin-x11.XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to the descriptor given.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "run_x11_workspace_test: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -1 "$work/display")"
unset XAUTHORITY

if [ "$no_buses" -eq 1 ]; then
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus"
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-system-bus"
else
  for bus in session system; do
    dbus-daemon --session --nofork --address="unix:path=$work/$bus-bus" \
      >"$work/$bus.log" 2>&1 &
    pids+=($!)
  done
  for bus in session system; do
    for _ in $(seq 100); do
      [ -S "$work/$bus-bus" ] && break
      sleep 0.05
    done
  done
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/session-bus"
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system-bus"
fi

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
# openbox announces itself on the root window once it manages the screen.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

status=0
"$test_bin" "$@" || status=$?
exit "$status"

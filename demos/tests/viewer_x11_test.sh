#!/usr/bin/env bash
# The viewer's window under a virtual X server: it starts and draws, pauses on space (two screenshots taken
# apart are equal), single-steps on N (the picture changes once), throws a ball on T, switches scene on Tab,
# and quits on Esc.
# Screenshots of the window are taken with xwd and compared byte for byte.
# Usage: viewer_x11_test.sh PATH/TO/kyn_view. Exits 77 (skipped) without Xvfb, xdotool or xwd.
set -u
viewer=$1
for tool in Xvfb xdotool xwd; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed (scripts/install-viewer-deps.sh installs it)"
    exit 77
  fi
done

work=$(mktemp -d)
xvfb_pid=""
viewer_pid=""
cleanup() {
  [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- viewer output"
  cat "$work/viewer.log"
  exit 1
}

# A free display number: no lock file and no socket.
display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
    display=":$n"
    break
  fi
done
[ -n "$display" ] || { echo "skipped: no free X display number"; exit 77; }
Xvfb "$display" -screen 0 1024x640x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 50); do
  xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.1
done
xdotool getdisplaygeometry >/dev/null 2>&1 || { cat "$work/xvfb.log"; echo "skipped: Xvfb did not start"; exit 77; }

"$viewer" --scene pyramid --size 800x450 >"$work/viewer.log" 2>&1 &
viewer_pid=$!
# The window, once it is mapped (a key sent before that is lost).
window=""
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name "KYN viewer" 2>/dev/null | head -1)
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || fail "no viewer window appeared"
# The pointer away from the window: the server draws it into the screen's pixels.
xdotool mousemove 1010 630

# Waits until the viewer's output has a line matching PATTERN (up to about 3 s).
reported() {
  for _ in $(seq 15); do
    grep -q "$1" "$work/viewer.log" && return 0
    sleep 0.2
  done
  return 1
}
shot() { xwd -id "$window" -silent >"$work/$1.xwd" || fail "xwd failed"; }
same() { cmp -s "$work/$1.xwd" "$work/$2.xwd"; }
differing() { cmp -l "$work/$1.xwd" "$work/$2.xwd" | wc -l; }
# Presses KEY with the focus on the window until the viewer's output has a line matching PATTERN (a key that
# arrives before the window takes the focus is lost, and is pressed again; one that arrived is not).
press() {
  for _ in 1 2 3 4; do
    xdotool windowfocus "$window" 2>/dev/null
    xdotool key --clearmodifiers "$1"
    reported "$2" && return 0
  done
  return 1
}
# Waits (up to about 10 s) until three screenshots 0.4 s apart are equal; the last is NAME.
still() {
  local equal=0
  shot "$1-a"
  for _ in $(seq 25); do
    sleep 0.4
    shot "$1"
    if same "$1-a" "$1"; then
      equal=$((equal + 1))
      [ "$equal" -ge 2 ] && return 0
    else
      equal=0
    fi
    mv "$work/$1.xwd" "$work/$1-a.xwd"
  done
  return 1
}
# Waits (up to about 8 s) until a screenshot NAME differs from screenshot BEFORE in more than MIN bytes.
changed() {
  for _ in $(seq 20); do
    sleep 0.4
    shot "$1"
    [ "$(differing "$2" "$1")" -gt "$3" ] && return 0
  done
  return 1
}

sleep 1.0
shot running1
changed running2 running1 0 || fail "the picture does not change while the scene runs"

press space '^paused at' || fail "space did not pause the viewer"
still paused || fail "the picture keeps changing after space (pause)"
sleep 0.8
shot paused2
same paused paused2 || fail "the picture changes while paused ($(differing paused paused2) bytes)"

press n '^one step from' || fail "N did not step the viewer"
changed stepped paused2 0 || fail "a single step (N) did not change the picture"
still stepped2 || fail "the scene went on running after a single step"

# A ball thrown from the camera shows at once, paused as the scene is.
press t '^threw a ball' || fail "T did not throw a ball"
changed thrown stepped2 0 || fail "the thrown ball does not show"

press Tab '^scene chain' || fail "the viewer did not report the chain scene after Tab"
# The next scene fills the window with another picture: well over a tenth of its 800x450x4 bytes change.
changed switched thrown 150000 || fail "Tab did not switch the scene"

xdotool windowfocus "$window" 2>/dev/null
xdotool key --clearmodifiers Escape
for _ in $(seq 50); do
  kill -0 "$viewer_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$viewer_pid" 2>/dev/null; then fail "Esc did not close the viewer"; fi
wait "$viewer_pid"
rc=$?
viewer_pid=""
[ "$rc" -eq 0 ] || fail "the viewer exited with status $rc"
echo "viewer under Xvfb: runs, pauses, single-steps, throws a ball, switches scene and quits as asked"
exit 0

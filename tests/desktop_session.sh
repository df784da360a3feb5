# Sourced by the tests that open a real window: a private X display (Xvfb)
# with a window manager (openbox), and the polling they wait with.
#   desktop_begin TOOL...  skip (exit 77) unless the display's tools and these
#                          are installed; make the folder `work`, removed at
#                          exit with the program `ppid` and the display
#   desktop_start WxH      start both on a free display, export DISPLAY, and
#                          return once each answers
#   wait_for TEXT FILE     true once FILE holds TEXT (what the program reported)

desktop_begin() {
  local tool
  for tool in Xvfb openbox xdpyinfo xprop "$@"; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
  work=$(mktemp -d)
  trap 'kill "${ppid:-}" "${wpid:-}" "${xpid:-}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
}

desktop_start() {
  local n=170
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n+1)); done
  Xvfb ":$n" -screen 0 "${1}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 & xpid=$!
  export DISPLAY=":$n"
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  openbox >"$work/openbox.log" 2>&1 & wpid=$!
  # A window mapped before the window manager has taken the screen may never
  # be shown (SDL then waits for it forever): wait until openbox says it is there.
  for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
}

# A minute is only a bound for a program that hangs.
wait_for() { for _ in $(seq 600); do grep -q "$1" "$2" 2>/dev/null && return 0; sleep 0.1; done; return 1; }

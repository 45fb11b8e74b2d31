#!/usr/bin/env bash
# Run under tests/support/with-display: starts the installed program the way
# the applications menu does (kovra-vpn from PATH), waits for its window and
# checks the window's title, class and icon.
#   window_check.sh STARTUP_WM_CLASS SCREENSHOT
set -euo pipefail
wmclass=$1
shot=$2

log=$(mktemp)
kovra-vpn >"$log" 2>&1 &
pid=$!
finish() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -f "$log"
}
trap finish EXIT

# xdotool polls for the window itself; the timeout bounds the wait.
# (Whole outputs are captured and cut here: a reader that stops early would
# end the writer with SIGPIPE and fail the pipeline.)
if ! wins=$(timeout 60 xdotool search --sync --onlyvisible --name '^KOVRA VPN$') || [ -z "$wins" ]; then
  echo "no 'KOVRA VPN' window appeared; the program said:" >&2
  cat "$log" >&2
  exit 1
fi
win=${wins%%$'\n'*}
import -window root "$shot" 2>/dev/null || true

class=$(xprop -id "$win" WM_CLASS)
case $class in
  *"\"$wmclass\""*) ;;
  *) echo "the window's $class does not match StartupWMClass=$wmclass" >&2; exit 1 ;;
esac
# GTK sets _NET_WM_ICON only when it found the icon "kovra-vpn" in the theme.
# xprop draws the icons it finds ("Icon (32 x 32):"), or prints the numbers.
icon=$(xprop -id "$win" -notype _NET_WM_ICON)
icon=${icon:0:200}
case $icon in
  "_NET_WM_ICON = "*"Icon ("[1-9]*|"_NET_WM_ICON = "[1-9]*) ;;
  *) echo "the window has no icon: $icon" >&2; exit 1 ;;
esac
echo "window $win: $class, icon set"

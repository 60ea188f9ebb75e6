#!/usr/bin/env bash
# Makes the pictures of the user guide from the real program: starts it on a
# virtual screen (Xvfb with the openbox window manager) on the sample corpus,
# drives it with xdotool as a user would, and saves each picture as PNG.
#
#   scripts/screenshots.sh PROGRAM OUTPUT-FOLDER CORPUS-FILE...
#
# The pictures: corpus-text.png (the main window after loading, with the text
# of the first file), extract-dialog.png (the Extract dialog with a pattern),
# list.png (a collocation list sorted by score) and concordance.png (the list
# with the concordance of its third row).
set -euo pipefail

if [ $# -lt 3 ]; then
  sed -n '2,12p' "$0"
  exit 2
fi
program=$(readlink -f "$1")
out=$2
shift 2
files=()
for f in "$@"; do files+=("$(readlink -f "$f")"); done
mkdir -p "$out"

for tool in Xvfb openbox xdotool import; do
  command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing (run scripts/install-deps.sh)" >&2; exit 1; }
done

# Settings and caches of this run stay out of the user's home, so that the
# pictures show the program's defaults.
work=$(mktemp -d)
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data

display=70
while [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
program_pid=""
openbox_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  [ -n "$openbox_pid" ] && kill "$openbox_pid" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=":$display"
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done
openbox >"$work/openbox.log" 2>&1 &
openbox_pid=$!
sleep 1

keys() { xdotool key --delay 120 "$@"; sleep 0.8; }
# Waits until the active window's title is $1 (an extended regular expression).
wait_active() {
  for _ in $(seq 100); do
    if xdotool getactivewindow getwindowname 2>/dev/null | grep -Eq "$1"; then return 0; fi
    sleep 0.2
  done
  echo "screenshots: no window \"$1\" appeared" >&2
  exit 1
}
shot() { import -window "$1" "$out/$2" && echo "$out/$2"; }

"$program" -geometry 1260x720+0+0 "${files[@]}" >"$work/program.log" 2>&1 &
program_pid=$!
wait_active '^Tessary$'
main=$(xdotool getactivewindow)
# The corpus is indexed while the window is already up.
sleep 4

# The corpus-text window of the first file, filling the main window.
keys alt+w t
shot "$main" corpus-text.png

# Close the corpus text by the close button of its tiled window (at the
# right end of its title bar); then Extract > Word / Phrase with a pattern.
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove --window "$main" "$((WIDTH - 15))" 30 click 1
sleep 0.8
keys alt+e Return
wait_active '^Extract$'
xdotool key --delay 120 alt+w alt+p
xdotool type --delay 60 "house"
sleep 0.5
shot "$(xdotool getactivewindow)" extract-dialog.png
keys Return
wait_active '^Tessary$'
sleep 1

# The list, alone in the main window, sorted by its score.
keys alt+w t
keys alt+s s n
shot "$main" list.png

# Double-click the third row: its concordance opens beside the list.
xdotool mousemove --window "$main" 120 105 click 1
sleep 0.8
xdotool click --repeat 2 --delay 80 1
sleep 2
keys alt+w t
shot "$main" concordance.png

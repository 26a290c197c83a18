#!/usr/bin/env bash
# Starts Warolin on an X display of its own (Xvfb) with a small sample tree,
# opens its three windows one after the other as a user would (Alt+E, Alt+S,
# Alt+I) and grabs each, with its frame, into docs/: main-window.png,
# control-lists-maximised.png (as it first opens, maximised on a 1280 × 1024
# screen), control-lists-window.png (restored to its drawn size),
# about-box.png; then the main window once more at a screen scale of 1.5
# (main-window-scale-1.5.png) and on a dark desktop (main-window-dark.png).
# Needs the packages of scripts/setup.sh (xvfb, imagemagick, xdotool,
# openbox for the frames; without it the pictures show no frames).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
warolin=${WAROLIN:-$here/build/app/warolin}
[ -x "$warolin" ] || "$here/scripts/build.sh" build >&2
out=$here/docs
mkdir -p "$out"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A source tree as an office keeps it, and an archive that lacks part of it.
tree=$work/tree
mkdir -p "$tree/Daten/Briefe/2021" "$tree/Daten/Rechnungen" "$tree/Daten/Projekte/Übersicht" \
         "$tree/Archiv/Briefe"
for f in "Briefe/Brief an Müller.doc" "Briefe/2021/Kündigung Versicherung.doc" \
         "Briefe/2021/Angebot Küchenplanung.pdf" "Rechnungen/R-2021-0815.pdf" \
         "Rechnungen/R-2021-0816.pdf" "Projekte/Übersicht/Zeitplan.xls" "notizen.txt"; do
  echo "Inhalt" > "$tree/Daten/$f"
  touch -d '500 days ago' "$tree/Daten/$f"
done
echo "neu" > "$tree/Daten/Briefe/heute.doc"

cat > "$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -euo pipefail
warolin=$1 tree=$2 out=$3
unset QT_QPA_PLATFORM

# The id of the first window named exactly $1, once it is on the display.
window() {
  local id=""
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1) && [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || { echo "window '$1' did not appear" >&2; exit 1; }
  echo "$id"
}
grab() {
  xdotool windowmove "$1" 0 0
  sleep 0.5
  import -frame -window "$1" "$2"
  echo "$2"
}
# The whole window where it stands, frame and all.
grab_in_place() {
  sleep 0.5
  import -frame -window "$1" "$2"
  echo "$2"
}

if command -v openbox >/dev/null; then
  openbox &
  sleep 1
fi

LANG=de_DE.UTF-8 "$warolin" "$tree/Daten" "$tree/Archiv" &
pid=$!
main=$(window Warolin)
sleep 0.5
grab "$main" "$out/main-window.png"

xdotool windowfocus --sync "$main" key alt+e
listen=$(window Kontrollisten)
sleep 1
if command -v openbox >/dev/null; then
  grab_in_place "$listen" "$out/control-lists-maximised.png"
  # A double-click on the title bar restores the window to its drawn size.
  xdotool mousemove 300 8 click --repeat 2 --delay 80 1
  sleep 0.5
else
  # Without a window manager nothing maximises; the window is given the
  # screen's size instead.
  xdotool windowsize --sync "$listen" 1280 1024 windowmove "$listen" 0 0
  grab_in_place "$listen" "$out/control-lists-maximised.png"
  xdotool windowsize --sync "$listen" 640 461
fi
grab "$listen" "$out/control-lists-window.png"

xdotool windowfocus --sync "$listen" key alt+s
xdotool windowfocus --sync "$main" key alt+i
about=$(window "Info .* Warolin")
grab "$about" "$out/about-box.png"

xdotool windowfocus --sync "$about" key Return
xdotool windowfocus --sync "$main" key alt+b
wait "$pid"

# The main window alone, started with the environment "$@".
main_window() {
  local file=$1 pid main
  shift
  env "$@" LANG=de_DE.UTF-8 "$warolin" "$tree/Daten" "$tree/Archiv" &
  pid=$!
  main=$(window Warolin)
  sleep 0.5
  grab "$main" "$file"
  xdotool windowfocus --sync "$main" key alt+b
  wait "$pid"
}

main_window "$out/main-window-scale-1.5.png" QT_SCALE_FACTOR=1.5

# A dark desktop: the colours of a dark KDE scheme, which Qt reads itself
# from the desktop's settings file, here one of this run's own.
dark=$(mktemp -d)
cat > "$dark/kdeglobals" <<'COLOURS'
[Colors:Window]
BackgroundNormal=49,54,59
ForegroundNormal=239,240,241
ForegroundInactive=161,169,177
[Colors:View]
BackgroundNormal=27,30,32
BackgroundAlternate=35,38,41
ForegroundNormal=239,240,241
ForegroundInactive=161,169,177
[Colors:Button]
BackgroundNormal=49,54,59
ForegroundNormal=239,240,241
[Colors:Selection]
BackgroundNormal=61,174,233
ForegroundNormal=239,240,241
[Colors:Tooltip]
BackgroundNormal=49,54,59
ForegroundNormal=239,240,241
COLOURS
main_window "$out/main-window-dark.png" XDG_CURRENT_DESKTOP=KDE KDE_SESSION_VERSION=5 \
  XDG_CONFIG_HOME="$dark"
rm -rf "$dark"
SESSION
chmod +x "$work/session.sh"

session=(xvfb-run -a -s "-screen 0 1280x1024x24" "$work/session.sh" "$warolin")
# The pictures show the sample tree as /srv, not under a temporary directory
# with a random name: a private mount namespace lays it over /srv for this
# run alone (as root, or as a user mapped to root). Where neither is allowed,
# the temporary path shows.
overlay='mount --bind "$1" /srv && shift && exec "$@"'
for unshare in "unshare --mount --propagation private" \
               "unshare --map-root-user --mount --propagation private"; do
  if $unshare bash -c "$overlay" overlay "$tree" true 2>/dev/null; then
    $unshare bash -c "$overlay" overlay "$tree" "${session[@]}" /srv "$out"
    exit 0
  fi
done
"${session[@]}" "$tree" "$out"

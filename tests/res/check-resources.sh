#!/usr/bin/env bash
# Checks Warolin's resources in res/: the help file, the desktop entry and
# AppStream metadata, the icon and pictures, the Windows resource script and
# the Qt resource list.
#
#   check-resources.sh AREA SOURCE_DIR [RCC]
#
# AREA is one of help, desktop, appstream, pictures, uptodate, rc, qrc.
# Exit status 0 when every check of the area holds, 1 otherwise; each failed
# check is named on stderr.
set -uo pipefail

area=${1:?area}
src=$(cd "${2:?source directory}" && pwd)
rcc=${3:-}
res=$src/res

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
need() {
  command -v "$1" >/dev/null 2>&1 || { echo "FAIL: tool $1 is missing (scripts/setup.sh installs it)" >&2; exit 1; }
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if command -v magick >/dev/null 2>&1; then
  im=(magick)
  identify=(magick identify)
  compare=(magick compare)
else
  im=(convert-im6.q16)
  identify=(identify-im6.q16)
  compare=(compare-im6.q16)
fi

# --- help -------------------------------------------------------------------
check_help() {
  need xmllint
  need python3
  local hlp=$res/Warolin.hlp
  xmllint --noout "$hlp" || fail "Warolin.hlp is not well-formed"
  # The topic structure and the texts each topic must hold.
  python3 - "$hlp" <<'EOF' || fail "help topics"
import re, sys
import xml.etree.ElementTree as ET

text = open(sys.argv[1], encoding="utf-8").read()
root = ET.fromstring(re.sub(r"<!DOCTYPE[^>]*>", "", text, count=1))
bad = []

def plain(el):
    return re.sub(r"\s+", " ", "".join(el.itertext()))

sections = list(root.iter("section"))
ids = [s.get("id") for s in sections]
if ids != ["context-1", "context-2", "context-3"]:
    bad.append(f"sections are {ids}, expected context-1, context-2, context-3 in order")
for s in sections:
    if list(s.iter("section"))[1:]:
        bad.append(f"{s.get('id')} holds a nested section")
    first = s[0] if len(s) else None
    if first is None or first.tag != "a" or first.get("name") != s.get("id"):
        bad.append(f"{s.get('id')} does not begin with <a name=\"{s.get('id')}\">")

# Every link inside the file points to an anchor that exists.
anchors = {a.get("name") for a in root.iter("a") if a.get("name")}
for a in root.iter("a"):
    href = a.get("href")
    if href is None:
        continue
    if not href.startswith("#") or href[1:] not in anchors:
        bad.append(f"link {href!r} leads nowhere inside the file")

# Nothing that QTextBrowser would fetch or run.
for tag in ("script", "img", "link", "iframe", "object"):
    if list(root.iter(tag)):
        bad.append(f"the file uses <{tag}>")

required = {
    "context-1": [
        "Quellverzeichnis", "Zielverzeichnis", "Laufwerk", "Suchmaske", "*.*",
        "Unterverzeichnisse einbeziehen", "Versteckte Dateien", "Systemdateien",
        "Nur Lese Dateien", "Mindestens", "Tage und maximal",
        "untere Grenze < Alter ≤ obere Grenze", "24 Stunden", "11:59:58",
        "symbolische Verknüpfungen", "FIFOs", "Sockets", "Gerätedateien",
        "kein Schreibrecht", "ändert an der Auswahl nichts",
        "Verzeichnisse, deren Name mit „.“ beginnt",
        "Einlesen", "Hilfe", "Info", "Beenden",
        "-S-", "-H+", "-Y+", "-R+", "-M", "-I", "-X", "-A", "-L", "$", "--ein-dateisystem",
        "warolin-cli", "Exit-Status", "Wollen Sie die Dateien wirklich löschen?",
    ],
    "context-2": ["Info über Warolin", "Version 1.0", "Warolin-Entwickler", "OK", "Esc"],
    "context-3": [
        "Kontrollisten", "Status:", "Warte auf Benutzereingabe",
        "Fehlende Verzeichnisse", "Zu kopierende Dateien", "Zu löschende Dateien",
        "Doppelklick", "Verzeichnisse erstellen", "Dateien kopieren", "Dateien löschen",
        "Alles erledigen", "Neu Einlesen", "Hilfe", "Schließen",
        "Sie müssen erst die Verzeichnisse erzeugen",
        "Wollen Sie die Dateien wirklich löschen?",
        "brief.doc_", "brief.doc__", "Was nie überschrieben wird", "Was nie gelöscht wird",
        "seit dem Einlesen geändert", "symbolische Verknüpfung",
        "Verzeichnisse erzeugt", "Dateien kopiert", "Dateien gelöscht", "Fehler",
    ],
}
by_id = {s.get("id"): plain(s) for s in sections}
for cid, words in required.items():
    body = by_id.get(cid, "")
    for w in words:
        if w not in body:
            bad.append(f"{cid} lacks {w!r}")

# Texts of the old program that must not come back.
for wrong in ("Datein überschrieben", "WinHelp"):
    if wrong in plain(root):
        bad.append(f"the help mentions {wrong!r}")

for b in bad:
    print("  " + b, file=sys.stderr)
sys.exit(1 if bad else 0)
EOF
}

# --- desktop entry ----------------------------------------------------------
check_desktop() {
  need desktop-file-validate
  local d=$res/warolin.desktop out
  out=$(desktop-file-validate "$d" 2>&1) || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate reports: $out"
  local key want got
  while IFS='=' read -r key want; do
    got=$(sed -n "s/^$key=//p" "$d")
    [ "$got" = "$want" ] || fail "desktop entry: $key is '$got', expected '$want'"
  done <<'EOF'
Type=Application
Name=Warolin
Comment=Verschiebt Dateien eines Altersbereichs ins Archiv
Icon=warolin
Exec=warolin
Terminal=false
Categories=Utility;
EOF
}

# --- AppStream --------------------------------------------------------------
check_appstream() {
  need appstreamcli
  local m=$res/de.warolin.Warolin.metainfo.xml out
  out=$(appstreamcli validate --no-net "$m" 2>&1) || fail "appstreamcli validate: $out"
  grep -q '^[EWI]:' <<<"$out" && fail "appstreamcli validate reports: $out"
  grep -q '<launchable type="desktop-id">warolin.desktop</launchable>' "$m" ||
    fail "metainfo: the launchable is not warolin.desktop"
  grep -q '<content_rating type="oars-1.1"' "$m" || fail "metainfo: no content rating"
  local summary="Verschiebt Dateien eines Altersbereichs ins Archiv"
  grep -qF "<summary xml:lang=\"de\">$summary</summary>" "$m" ||
    fail "metainfo: the German summary is not '$summary'"
  # One version: the newest release is the project's version.
  local version release
  version=$(sed -n 's/^project(Warolin VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
  release=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$m" | head -n1)
  [ -n "$version" ] && [ "$release" = "$version" ] ||
    fail "metainfo: the newest release is '$release', the project's version '$version'"

  # Validated as installed, the metadata finds its desktop entry and icon.
  local t=$work/tree/usr/share n
  mkdir -p "$t/applications" "$t/metainfo" "$t/icons/hicolor/scalable/apps"
  cp "$res/warolin.desktop" "$t/applications/"
  cp "$m" "$t/metainfo/"
  cp "$res/warolin.svg" "$t/icons/hicolor/scalable/apps/"
  for n in 16 32 48 64 128 256; do
    mkdir -p "$t/icons/hicolor/${n}x$n/apps"
    cp "$res/icons/warolin-$n.png" "$t/icons/hicolor/${n}x$n/apps/warolin.png"
  done
  out=$(appstreamcli validate-tree --no-net "$work/tree" 2>&1) || fail "appstreamcli validate-tree: $out"
  grep -q '^[EWI]:' <<<"$out" && fail "appstreamcli validate-tree reports: $out"
}

# --- pictures ----------------------------------------------------------------
size_is() { # file WxH
  local got
  got=$("${identify[@]}" -format '%wx%h' "$1" 2>/dev/null) || { fail "$1 cannot be read"; return; }
  [ "$got" = "$2" ] || fail "${1#$src/} is $got, expected $2"
}
check_pictures() {
  need icotool
  local n
  for n in 16 32 48 64 128 256; do size_is "$res/icons/warolin-$n.png" "${n}x$n"; done
  size_is "$res/warolin-32.png" 32x32
  size_is "$res/about.png" 105x105
  size_is "$res/pictures/einlesen.png" 28x21
  size_is "$res/pictures/info.png" 16x16
  size_is "$res/pictures/beenden.png" 24x25
  size_is "$res/pictures/neu-einlesen.png" 24x24
  size_is "$res/pictures/hilfe.png" 24x24
  size_is "$res/pictures/schliessen.png" 24x24
  size_is "$res/pictures/ok.png" 16x16

  # The 16-colour icon: every opaque pixel a VGA colour, no partial alpha.
  local vga="000000 800000 008000 808000 000080 800080 008080 C0C0C0 808080 FF0000 00FF00 FFFF00 0000FF FF00FF 00FFFF FFFFFF"
  local line colour alpha count=0
  while read -r colour alpha; do
    if [ "$alpha" = 0 ]; then continue; fi
    [ "$alpha" = 255 ] || fail "warolin-32.png has a partly transparent pixel ($colour, alpha $alpha)"
    grep -qw "$colour" <<<"$vga" || fail "warolin-32.png uses $colour, which is no VGA colour"
    count=$((count + 1))
  done < <("${im[@]}" "$res/warolin-32.png" -depth 8 -unique-colors txt:- |
    sed -n 's/^[0-9]*,[0-9]*: *([^)]*) *#\([0-9A-F]\{6\}\)\([0-9A-F]\{2\}\).*/\1 \2/p' |
    while read -r c a; do echo "$c $((16#$a))"; done)
  [ "$count" -ge 2 ] && [ "$count" -le 16 ] || fail "warolin-32.png has $count opaque colours"

  line=$(icotool -l "$res/MAINICON.ico")
  [ "$(wc -l <<<"$line")" = 1 ] || fail "MAINICON.ico holds more than one picture: $line"
  grep -q -- '--width=32 --height=32 --bit-depth=4' <<<"$line" ||
    fail "MAINICON.ico is not 32 x 32 in 16 colours: $line"
}

# --- every rendered picture matches its drawing ----------------------------
check_uptodate() {
  need rsvg-convert
  need icotool
  mkdir -p "$work/copy"
  cp -r "$res/." "$work/copy/"
  find "$work/copy" \( -name '*.png' -o -name '*.ico' \) -delete
  (cd "$work/copy" && ./make-icons.sh) || { fail "make-icons.sh failed"; return; }
  local rel differing
  while IFS= read -r rel; do
    [ -f "$res/$rel" ] || fail "make-icons.sh writes $rel, which is not in res/"
  done < <(cd "$work/copy" && find . \( -name '*.png' -o -name '*.ico' \) | sed 's|^\./||' | sort)
  while IFS= read -r rel; do
    [ -f "$work/copy/$rel" ] || { fail "res/$rel is not made by make-icons.sh"; continue; }
    differing=$("${compare[@]}" -metric AE "$res/$rel" "$work/copy/$rel" null: 2>&1)
    [ "$differing" = 0 ] || fail "res/$rel differs from its drawing in $differing pixels; run res/make-icons.sh"
  done < <(cd "$res" && find . \( -name '*.png' -o -name '*.ico' \) | sed 's|^\./||' | sort)
}

# --- Windows resource script ------------------------------------------------
check_rc() {
  need x86_64-w64-mingw32-windres
  local out=$work/warolin.rc.txt
  (cd "$res" && x86_64-w64-mingw32-windres --preprocessor=cpp -i warolin.rc -O rc -o "$out") ||
    { fail "warolin.rc does not compile"; return; }
  # Each text of frontend/VersionRecord.h, as the compiled record holds it (the
  # decompiler writes characters beyond ASCII as octal escapes).
  local key value want
  while IFS='|' read -r key value; do
    want=$(python3 -c 'import sys
s = sys.argv[1]
if all(ord(c) < 128 for c in s):
    print("\"%s\"" % s)
else:
    print("L\"%s\"" % "".join(c if ord(c) < 128 else "\\%03o" % ord(c) for c in s))' "$value")
    grep -qF "VALUE \"$key\", $want" "$out" || fail "warolin.rc: $key is not $want"
  done < <(sed -n 's/^inline constexpr const char\* \([A-Za-z]*\) = "\(.*\)";$/\1|\2/p' "$src/frontend/VersionRecord.h")
  [ "$(grep -c 'VALUE "[A-Za-z]*", ' "$out")" = 11 ] || fail "warolin.rc holds other texts than frontend/VersionRecord.h"
  grep -q 'FILEVERSION 0, 9, 0, 0' "$out" || fail "warolin.rc: file version is not 0.9.0.0"
  grep -q 'PRODUCTVERSION 0, 9, 0, 0' "$out" || fail "warolin.rc: product version is not 0.9.0.0"
  grep -q 'FILEFLAGS 0x2$' "$out" || fail "warolin.rc: the pre-release flag is not the only flag"
  grep -q 'FILEOS 0x4$' "$out" || fail "warolin.rc: the system is not 32-bit Windows"
  grep -q 'FILETYPE 0x1$' "$out" || fail "warolin.rc: the file type is not application"
  grep -q 'BLOCK "040704E4"' "$out" || fail "warolin.rc: the texts are not German, code page 1252"
  grep -q 'VALUE "Translation", 0x407, 1252' "$out" || fail "warolin.rc: translation is not 0x0407, 1252"
  grep -q '^"MAINICON" 14' "$out" || fail "warolin.rc: no icon MAINICON"
}

# --- Qt resource list --------------------------------------------------------
check_qrc() {
  [ -n "$rcc" ] || { fail "no rcc given"; return; }
  local listed f
  listed=$(cd "$res" && "$rcc" --list resources.qrc) || { fail "rcc cannot read resources.qrc"; return; }
  for f in warolin-32.png about.png $(cd "$res" && ls icons/*.png pictures/*.png); do
    grep -qxF "$f" <<<"$listed" || fail "resources.qrc does not list $f"
  done
}

case $area in
  help | desktop | appstream | pictures | uptodate | rc | qrc) "check_$area" ;;
  *) echo "unknown area $area" >&2; exit 2 ;;
esac
[ "$failures" = 0 ]

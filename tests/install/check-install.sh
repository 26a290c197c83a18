#!/usr/bin/env bash
# Checks Warolin's installation and Debian packages from a finished build.
#
#   check-install.sh AREA BUILD_DIR SOURCE_DIR GUI
#
# AREA is "layout" (cmake --install into a temporary prefix) or "package"
# (cpack -G DEB makes warolin-cli_<version>_<arch>.deb and, with the windows
# program, warolin_<version>_<arch>.deb; each is checked by lintian and
# installed with dpkg into a temporary root with a package database of its
# own, which knows the system's packages: nothing is installed on the
# system). GUI is 1 when the build has the windows program `warolin`, 0 when
# it has only warolin-cli.
# Exit status 0 when every check holds, 1 otherwise; each failed check is
# named on stderr.
set -uo pipefail

area=${1:?area}
build=$(cd "${2:?build directory}" && pwd)
src=$(cd "${3:?source directory}" && pwd)
gui=${4:?gui 0 or 1}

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

# The programs of the tree being checked: warolin-cli alone, or both.
programs=(warolin-cli)
with_gui() {
  programs=(warolin-cli)
  [ "$1" = 1 ] && programs+=(warolin)
  tree_gui=$1
}
with_gui "$gui"

# The product name and version as the version record gives them.
record() {
  sed -n "s/.*inline constexpr const char\* $1 = \"\(.*\)\";.*/\1/p" "$src/frontend/VersionRecord.h"
}
product=$(record ProductName)
productVersion=$(record ProductVersion)
[ -n "$product" ] && [ -n "$productVersion" ] || fail "version record: no ProductName or ProductVersion in frontend/VersionRecord.h"

# Every file, directory and link below a prefix, relative to it, sorted.
listing() {
  (cd "$1" && find . -mindepth 1 \( -type l -printf 'l %P\n' \) -o \( -type f -printf 'f %P\n' \) -o \( -type d -printf 'd %P\n' \) | LC_ALL=C sort)
}

# What an installation under the prefix must hold, and nothing else: that
# of warolin-cli, with the windows program also that of warolin.
expected_listing() {
  {
    echo "d bin"
    echo "d lib"
    echo "d lib/warolin"
    for p in "${programs[@]}"; do
      echo "l bin/$p"
      echo "f lib/warolin/$p"
      echo "f share/man/man1/$p.1.gz"
      echo "f share/man/de/man1/$p.1.gz"
      echo "d share/doc/$p"
      echo "f share/doc/$p/copyright"
      echo "f share/doc/$p/changelog.gz"
    done
    echo "d lib/systemd"
    echo "d lib/systemd/system"
    echo "f lib/systemd/system/warolin@.service"
    echo "f lib/systemd/system/warolin@.timer"
    echo "d share"
    echo "d share/man"
    echo "d share/man/man1"
    echo "d share/man/de"
    echo "d share/man/de/man1"
    echo "d share/bash-completion"
    echo "d share/bash-completion/completions"
    echo "f share/bash-completion/completions/warolin-cli"
    echo "d share/doc"
    echo "d share/doc/warolin-cli/examples"
    echo "f share/doc/warolin-cli/examples/beispiel.conf"
    if [ "$tree_gui" = 1 ]; then
      echo "f lib/warolin/Warolin.hlp"
      echo "l share/bash-completion/completions/warolin"
      echo "d share/applications"
      echo "f share/applications/warolin.desktop"
      echo "d share/metainfo"
      echo "f share/metainfo/de.warolin.Warolin.metainfo.xml"
      echo "d share/icons"
      echo "d share/icons/hicolor"
      for s in 16x16 32x32 48x48 64x64 128x128 256x256 scalable; do
        echo "d share/icons/hicolor/$s"
        echo "d share/icons/hicolor/$s/apps"
      done
      for s in 16 32 48 64 128 256; do
        echo "f share/icons/hicolor/${s}x$s/apps/warolin.png"
      done
      echo "f share/icons/hicolor/scalable/apps/warolin.svg"
    fi
  } | LC_ALL=C sort
}

# The links in bin/ are relative, resolve into lib/warolin/ to an executable,
# and with the windows program the help file lies beside what they resolve to.
check_programs() {
  local prefix=$1 p link target
  for p in "${programs[@]}"; do
    link=$(readlink "$prefix/bin/$p") || { fail "bin/$p is no link"; continue; }
    [ "$link" = "../lib/warolin/$p" ] || fail "bin/$p points to '$link', not ../lib/warolin/$p"
    target=$(realpath -e "$prefix/bin/$p") || { fail "bin/$p does not resolve"; continue; }
    [ "$target" = "$(realpath "$prefix/lib/warolin")/$p" ] || fail "bin/$p resolves to $target"
    [ -x "$target" ] || fail "$target is not executable"
    if [ "$tree_gui" = 1 ]; then
      cmp -s "$(dirname "$target")/Warolin.hlp" "$src/res/Warolin.hlp" \
        || fail "Warolin.hlp beside $target is missing or differs from res/Warolin.hlp"
    fi
  done
}

# warolin-cli started through its link names the version record and the help
# file beside the executable, which exists where the windows program is
# installed (only the windows read it).
check_cli_run() {
  local prefix=$1 out help first
  out=$("$prefix/bin/warolin-cli" --version 2>&1) || fail "warolin-cli --version ended with status $?"
  first=$(printf '%s\n' "$out" | head -n1)
  case $first in
    "$product $productVersion "*) ;;
    *) fail "warolin-cli --version begins with '$first', not with '$product $productVersion'" ;;
  esac
  help=$(printf '%s\n' "$out" | sed -n 's/^Hilfedatei: //p')
  [ "$help" = "$(realpath "$prefix/lib/warolin")/Warolin.hlp" ] \
    || fail "warolin-cli looks for its help file at '$help', not in $prefix/lib/warolin"
  if [ "$tree_gui" = 1 ]; then
    [ -f "$help" ] || fail "the help file '$help' that warolin-cli names does not exist"
  fi
  # The unpacked program really works: it reads a small tree.
  mkdir -p "$work/run/quelle/Ältere Briefe" "$work/run/ziel"
  touch -d '500 days ago' "$work/run/quelle/Ältere Briefe/an Anna.txt"
  out=$("$prefix/bin/warolin-cli" "$work/run/quelle" "$work/run/ziel" 2>&1) \
    || fail "warolin-cli reading ended with status $?: $out"
  printf '%s\n' "$out" | grep -qx '  Ältere Briefe/an Anna.txt' \
    || fail "warolin-cli did not list the old file: $out"
  rm -rf "$work/run"
}

# The windows program started through its link does an unattended run and
# ends by itself: it starts, finds its libraries and Qt's plugins.
check_gui_run() {
  local prefix=$1 out
  [ "$tree_gui" = 1 ] || return
  mkdir -p "$work/gui/quelle/Unterordner mit Ä" "$work/gui/ziel"
  touch -d '500 days ago' "$work/gui/quelle/Unterordner mit Ä/alt.txt"
  out=$(cd "$work/gui" && QT_QPA_PLATFORM=offscreen timeout 60 \
    "$prefix/bin/warolin" -A "$work/gui/quelle" "$work/gui/ziel" --protokoll protokoll.jsonl 2>&1) \
    || fail "warolin -A ended with status $?: $out"
  [ -f "$work/gui/ziel/Unterordner mit Ä/alt.txt" ] && [ ! -e "$work/gui/quelle/Unterordner mit Ä/alt.txt" ] \
    || fail "warolin -A did not move the old file into the target: $out"
  # The protocol, named relative to the starting directory, holds the copy.
  grep -q '"aktion":"kopie","quelle":"'"$work"'/gui/quelle/Unterordner mit Ä/alt.txt".*"ergebnis":"ok"' \
    "$work/gui/protokoll.jsonl" 2>/dev/null \
    || fail "warolin -A --protokoll did not record the copy: $(cat "$work/gui/protokoll.jsonl" 2>&1)"
  rm -rf "$work/gui"
  # --help and --version need no display.
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/warolin" --help 2>&1) \
    || fail "warolin --help without a display ended with status $?: $out"
  [[ $out == "Aufruf: warolin "* ]] || fail "warolin --help without a display printed: $out"
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/warolin" --version 2>&1) \
    || fail "warolin --version without a display ended with status $?: $out"
  [[ $out == "$product $productVersion "* ]] || fail "warolin --version without a display printed: $out"
}

# The desktop entry and metadata validate where they were installed, the
# entry names the program in bin/ and the icon that is installed.
check_desktop() {
  local prefix=$1 s png
  if [ "$tree_gui" != 1 ]; then
    return
  fi
  need desktop-file-validate
  need appstreamcli
  need file
  local entry=$prefix/share/applications/warolin.desktop
  local meta=$prefix/share/metainfo/de.warolin.Warolin.metainfo.xml
  desktop-file-validate "$entry" >&2 || fail "desktop-file-validate $entry"
  appstreamcli validate --no-net --pedantic "$meta" >&2 || fail "appstreamcli validate $meta"
  local exec icon
  exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -x "$prefix/bin/$exec" ] || fail "Exec=$exec is not a program in bin/"
  [ "$icon" = warolin ] || fail "Icon=$icon, not warolin"
  for s in 16 32 48 64 128 256; do
    png=$prefix/share/icons/hicolor/${s}x$s/apps/warolin.png
    file -b "$png" | grep -q "^PNG image data, $s x $s," || fail "$png is no $s x $s PNG: $(file -b "$png")"
  done
  for s in 16 32 48 64 128 256; do
    cmp -s "$prefix/share/icons/hicolor/${s}x$s/apps/warolin.png" "$src/res/icons/warolin-$s.png" \
      || fail "the $s x $s icon is not res/icons/warolin-$s.png"
  done
  cmp -s "$prefix/share/icons/hicolor/scalable/apps/warolin.svg" "$src/res/warolin.svg" \
    || fail "the scalable icon is not res/warolin.svg"
}

# The man pages, English and German, render without a warning of groff or
# man, name the program and the project's version; man picks the German one
# in a German locale and the English one otherwise.
check_man() {
  local prefix=$1 p page out version dir
  need man
  version=$(sed -n 's/^project(Warolin VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
  for p in "${programs[@]}"; do
    for dir in man1 de/man1; do
      page=$prefix/share/man/$dir/$p.1.gz
      [ -f "$page" ] || { fail "no man page $dir/$p.1"; continue; }
      out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
      [ -z "$out" ] || fail "man $dir/$p.1 warns: $out"
      out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null)
      grep -q "^NAME" <<<"$out" && grep -q "^ *$p - " <<<"$out" || fail "man $dir/$p.1 has no NAME line for $p"
      grep -q "Warolin $version" <<<"$out" || fail "man $dir/$p.1 does not show version $version"
    done
    # "-L de" stands for a German locale, which need not be generated here.
    out=$(env -u LANGUAGE LC_ALL=C.UTF-8 MANPATH=$prefix/share/man MANWIDTH=80 \
      man -L de "$p" 2>/dev/null)
    grep -q "^ÜBERSICHT" <<<"$out" || fail "man -L de $p does not show the German page"
    out=$(env -u LANGUAGE LC_ALL=C.UTF-8 MANPATH=$prefix/share/man MANWIDTH=80 man "$p" 2>/dev/null)
    grep -q "^SYNOPSIS" <<<"$out" || fail "man $p in the C locale does not show the English page"
  done
}

# The completion completes the options of warolin-cli and directories, with
# the functions of the bash-completion package.
check_completion() {
  local prefix=$1 out
  local lib=/usr/share/bash-completion/bash_completion
  [ -f "$lib" ] || { fail "bash-completion is not installed (scripts/setup.sh installs it)"; return; }
  mkdir -p "$work/compl/Ordner mit Blank" "$work/compl/Oben"
  : >"$work/compl/Odatei"
  out=$(cd "$work/compl" && bash -c '
    source "$1"; source "$2"
    complete -p warolin-cli >/dev/null || exit 3
    COMP_WORDS=(warolin-cli --pro); COMP_CWORD=1; COMP_LINE="warolin-cli --pro"; COMP_POINT=${#COMP_LINE}
    _warolin; echo "options: ${COMPREPLY[*]}"
    COMP_WORDS=(warolin-cli --ein); COMP_CWORD=1; COMP_LINE="warolin-cli --ein"; COMP_POINT=${#COMP_LINE}
    _warolin; echo "options: ${COMPREPLY[*]}"
    COMP_WORDS=(warolin-cli -A O); COMP_CWORD=2; COMP_LINE="warolin-cli -A O"; COMP_POINT=${#COMP_LINE}
    _warolin; printf "dirs: %s\n" "${COMPREPLY[@]}" | sort' bash "$lib" \
    "$prefix/share/bash-completion/completions/warolin-cli" 2>&1) || fail "completion: $out"
  grep -qx "options: --protokoll" <<<"$out" || fail "completion of --pro: $out"
  grep -qx "options: --ein-dateisystem" <<<"$out" || fail "completion of --ein: $out"
  grep -qx "dirs: Oben" <<<"$out" && grep -qx "dirs: Ordner mit Blank" <<<"$out" \
    && ! grep -q "Odatei" <<<"$out" || fail "completion of directories: $out"
  rm -rf "$work/compl"
}

# The systemd units pass systemd-analyze verify. The service names
# /usr/bin/warolin-cli, which exists only once the package is installed: it
# must be the bin/ link of this tree, and a copy of the unit that names the
# tree's program instead is verified.
check_units() {
  local prefix=$1 units=$prefix/lib/systemd/system out
  need systemd-analyze
  grep -qx 'ExecStart=/usr/bin/warolin-cli .*' "$units/warolin@.service" \
    || fail "warolin@.service does not run /usr/bin/warolin-cli"
  grep -q '^WantedBy=' "$units/warolin@.service" && fail "warolin@.service is meant to be started by its timer only"
  mkdir -p "$work/units"
  sed "s|/usr/bin/warolin-cli|$(realpath "$prefix/bin/warolin-cli")|" "$units/warolin@.service" \
    >"$work/units/warolin@.service"
  cp "$units/warolin@.timer" "$work/units/"
  out=$(cd "$work/units" && systemd-analyze verify --man=no warolin@.service warolin@.timer 2>&1) \
    || fail "systemd-analyze verify: $out"
  [ -z "$out" ] || fail "systemd-analyze verify reports: $out"
  rm -rf "$work/units"
}

# Checks the tree under `prefix`; with `tree_gui` 1 that of both programs,
# with 0 that of warolin-cli alone.
check_tree() {
  local prefix=$1
  with_gui "$2"
  diff <(expected_listing) <(listing "$prefix") >&2 || fail "files installed under $prefix differ from the expected set (< expected, > installed)"
  check_programs "$prefix"
  check_cli_run "$prefix"
  check_gui_run "$prefix"
  check_desktop "$prefix"
  check_man "$prefix"
  check_completion "$prefix"
  check_units "$prefix"
}

# --- layout -----------------------------------------------------------------
check_layout() {
  # The build tree: the help file beside the executables.
  local p
  for p in "${programs[@]}"; do
    cmp -s "$build/app/Warolin.hlp" "$src/res/Warolin.hlp" && [ -x "$build/app/$p" ] \
      || fail "build tree: $p and a current Warolin.hlp do not lie together in app/"
  done
  cmake --install "$build" --prefix "$work/usr" >/dev/null || { fail "cmake --install"; return; }
  check_tree "$work/usr" "$gui"
  # The console program's component on its own, as its package takes it.
  if [ "$gui" = 1 ]; then
    cmake --install "$build" --prefix "$work/cli" --component cli >/dev/null \
      || { fail "cmake --install --component cli"; return; }
    check_tree "$work/cli" 0
  fi
}

# --- package ----------------------------------------------------------------
# lintian reports no error and no warning; the informational tags it lists
# are shown. It is run as nobody when this is root, as lintian asks.
check_lintian() {
  local deb=$1 out run=()
  need lintian
  if [ "$(id -u)" = 0 ]; then
    chmod 755 "$work" "$(dirname "$deb")" && chmod 644 "$deb"
    run=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/tmp)
  fi
  out=$("${run[@]}" lintian --fail-on error,warning "$deb" 2>&1) || fail "lintian: $out"
  [ -z "$out" ] || echo "lintian: $out" >&2
}

# The fields every package has, as the version record, the changelog and
# the build give them. `deb` is the file, `name` its package.
check_fields() {
  local deb=$1 name=$2 summary=$3 arch maintainer
  arch=$(dpkg --print-architecture)
  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(basename "$deb")" = "${name}_0.9.0_$arch.deb" ] || fail "package file is $(basename "$deb")"
  [ "$(field Package)" = "$name" ] || fail "$name: Package: $(field Package)"
  [ "$(field Version)" = 0.9.0 ] || fail "$name: Version: $(field Version)"
  # A name and an address, the same as in the changelog's newest entry.
  maintainer=$(sed -n '0,/^ -- /s/^ -- \(.*>\)  .*/\1/p' "$src/res/debian/changelog")
  [ "$(field Maintainer)" = "$maintainer" ] || fail "$name: Maintainer: '$(field Maintainer)', changelog: '$maintainer'"
  [[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "$name: Maintainer is no name with an address"
  [ "$(field Description | head -n1)" = "$summary" ] \
    || fail "$name: Description: $(field Description | head -n1)"
  [ "$(field Section)" = utils ] || fail "$name: Section: $(field Section)"
  [ "$(field Architecture)" = "$arch" ] || fail "$name: Architecture: $(field Architecture)"
  # Computed by dpkg-shlibdeps from the libraries the programs really use.
  local depends
  depends=$(field Depends)
  for lib in libc6 "libstdc\+\+6" "libicu[0-9]+"; do
    printf '%s\n' "$depends" | grep -Eq "(^|, )$lib[^,]* \(>= " || fail "$name: Depends lacks a versioned $lib: $depends"
  done
}

# The paths a package holds, one a line, without "./" and the trailing "/".
contents() {
  dpkg-deb -c "$1" | awk '{print $6}' | sed -e 's|^\./||' -e 's|/$||' | grep -v '^$'
}

# dpkg with a database of its own under the root `$1`, which starts with the
# system's list of installed packages: the dependencies on the system's
# libraries hold, those between the two packages are checked for real. No
# trigger of the system's packages is known there, and no package has a
# maintainer script; as root, dpkg would run one in a chroot.
fake_dpkg() {
  local root=$1
  shift
  local run=()
  [ "$(id -u)" = 0 ] || run=(fakeroot)
  "${run[@]}" dpkg --root="$root" --admindir="$root/var/lib/dpkg" --log=/dev/null \
    --force-not-root --force-bad-path "$@"
}
new_root() {
  local root=$1 p
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
  cp /var/lib/dpkg/status "$root/var/lib/dpkg/status"
  : >"$root/var/lib/dpkg/available"
  # The system's packages are known, their files are not: each has an
  # empty list, so that dpkg does not warn of each missing one.
  dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}\n' | awk '$1 ~ /^.i/ {print $2}' \
    | while read -r p; do : >"$root/var/lib/dpkg/info/$p.list"; done
}

check_package() {
  need cpack
  need dpkg-deb
  need dpkg
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; return; }
  local arch debs expected
  arch=$(dpkg --print-architecture)
  local cli=$work/pkg/warolin-cli_0.9.0_$arch.deb gui_deb=$work/pkg/warolin_0.9.0_$arch.deb
  debs=$(cd "$work/pkg" && ls ./*.deb 2>/dev/null | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
  expected="warolin-cli_0.9.0_$arch.deb "
  [ "$gui" = 1 ] && expected+="warolin_0.9.0_$arch.deb "
  [ "$debs" = "$expected" ] || { fail "cpack made '$debs', not '$expected'"; return; }

  # warolin-cli: the console program and what runs it unattended, nothing of Qt.
  check_fields "$cli" warolin-cli "Verschiebt Dateien eines Altersbereichs ins Archiv (ohne Fenster)"
  dpkg-deb -f "$cli" Depends | grep -Eiq 'libqt|qt6' && fail "warolin-cli depends on Qt: $(dpkg-deb -f "$cli" Depends)"
  [ -z "$(dpkg-deb -f "$cli" Recommends)" ] || fail "warolin-cli recommends: $(dpkg-deb -f "$cli" Recommends)"
  # Every path below /usr, but for the protocols' directory.
  contents "$cli" | grep -v '^usr' | grep -Exv 'var|var/log|var/log/warolin' \
    | sed 's/^/outside usr: /' >&2 && fail "warolin-cli holds files outside /usr"
  dpkg-deb -c "$cli" | awk '$1 ~ /^d/ {print $6}' | grep -qx '\./var/log/warolin/' \
    || fail "warolin-cli lacks the directory /var/log/warolin"
  check_lintian "$cli"

  if [ "$gui" = 1 ]; then
    # warolin: the windows, on top of warolin-cli of the same version.
    check_fields "$gui_deb" warolin "Verschiebt Dateien eines Altersbereichs ins Archiv (mit Fenstern)"
    local depends
    depends=$(dpkg-deb -f "$gui_deb" Depends)
    printf '%s\n' "$depends" | grep -Eq '(^|, )warolin-cli \(= 0\.9\.0\)(,|$)' \
      || fail "warolin does not depend on warolin-cli (= 0.9.0): $depends"
    printf '%s\n' "$depends" | grep -q "libqt6widgets6" || fail "warolin: Depends lacks libqt6widgets6: $depends"
    for p in qt6-translations-l10n fonts-liberation2; do
      dpkg-deb -f "$gui_deb" Recommends | grep -q "$p" || fail "warolin: Recommends lacks $p: $(dpkg-deb -f "$gui_deb" Recommends)"
    done
    contents "$gui_deb" | grep -v '^usr' | sed 's/^/outside usr: /' >&2 \
      && fail "warolin holds files outside /usr"
    # No file in both: dpkg would refuse the second package.
    comm -12 <(dpkg-deb -c "$cli" | awk '$1 !~ /^d/ {print $6}' | sort) \
      <(dpkg-deb -c "$gui_deb" | awk '$1 !~ /^d/ {print $6}' | sort) | grep . | sed 's/^/in both: /' >&2 \
      && fail "warolin and warolin-cli hold the same files"
    check_lintian "$gui_deb"
  fi

  # Installed, as apt would: warolin-cli alone, then warolin on top.
  local root=$work/root out
  new_root "$root"
  if [ "$gui" = 1 ]; then
    out=$(fake_dpkg "$root" -i "$gui_deb" 2>&1) \
      && fail "dpkg installed warolin without warolin-cli: $out"
    grep -q "warolin depends on warolin-cli (= 0.9.0)" <<<"$out" \
      || fail "dpkg refused warolin without warolin-cli for another reason: $out"
    fake_dpkg "$root" -r warolin >/dev/null 2>&1
  fi
  out=$(fake_dpkg "$root" -i "$cli" 2>&1) || { fail "dpkg -i warolin-cli: $out"; return; }
  [ -d "$root/var/log/warolin" ] || fail "dpkg -i warolin-cli made no /var/log/warolin"
  need readelf
  readelf -d "$root/usr/lib/warolin/warolin-cli" | grep -i 'NEEDED.*libQt' >&2 \
    && fail "warolin-cli is linked against Qt"
  check_tree "$root/usr" 0
  if [ "$gui" = 1 ]; then
    out=$(fake_dpkg "$root" -i "$gui_deb" 2>&1) || { fail "dpkg -i warolin: $out"; return; }
    check_tree "$root/usr" 1
    out=$(fake_dpkg "$root" -r warolin-cli 2>&1) \
      && fail "dpkg removed warolin-cli while warolin depends on it: $out"
    grep -q "warolin depends on warolin-cli" <<<"$out" \
      || fail "dpkg kept warolin-cli for another reason: $out"
    out=$(fake_dpkg "$root" -r warolin 2>&1) || fail "dpkg -r warolin: $out"
    check_tree "$root/usr" 0
  fi
  out=$(fake_dpkg "$root" -r warolin-cli 2>&1) || fail "dpkg -r warolin-cli: $out"
  out=$(cd "$root" && find usr var/log -mindepth 1 2>/dev/null | grep -i warolin)
  [ -z "$out" ] || fail "left after removing both packages: $out"
}

case $area in
  layout) check_layout ;;
  package) check_package ;;
  *) echo "unknown area $area" >&2; exit 2 ;;
esac

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all $area checks passed"

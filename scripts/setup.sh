#!/usr/bin/env bash
# Installs every Debian package that building, testing, benchmarking and
# packaging Warolin needs; with --run only those that building and running
# the two programs need (what scripts/run.sh asks for). Safe to run again:
# when everything is present it only asks dpkg and returns. While another
# apt or dpkg holds the package system's lock (an unattended upgrade at boot),
# it waits up to five minutes for it instead of failing.
set -euo pipefail

run_only=0
case "${1:-}" in
  --run) run_only=1 ;;
  "") ;;
  *) echo "usage: $0 [--run]" >&2; exit 2 ;;
esac

# What building and running the programs needs.
run_packages=(
  build-essential cmake ninja-build pkg-config
  libicu-dev
  # the checksum of --pruefsumme (XXH3-128), and reading a protocol back
  # (--zuruecklegen)
  libxxhash-dev nlohmann-json3-dev
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-translations-l10n libgl-dev
)

packages=(
  "${run_packages[@]}"
  # development
  git clang-format
  # tests
  googletest libgtest-dev libgmock-dev
  xvfb xauth x11-utils fonts-liberation2 fonts-dejavu-core
  # a small window manager: the windows at every screen scale, framed and
  # sized as on a desktop (tests/ui/xvfb_desktop.sh), and the screenshots
  openbox
  desktop-file-utils appstream dpkg-dev file libxml2-utils
  # the power-loss test: mkfs.ext4 makes its images; cp (coreutils, below)
  # copies them as a power cut leaves them
  e2fsprogs
  # man pages (made from docs/*.scd), and the packages' checks: lintian,
  # man for rendering them, bash-completion, systemd-analyze for the units,
  # fakeroot for dpkg installing them into a private root as a user
  scdoc lintian man-db bash-completion systemd fakeroot
  # pictures and icon (res/make-icons.sh)
  librsvg2-bin imagemagick icoutils
  # compiles res/warolin.rc in the resource test, as a Windows build would
  binutils-mingw-w64-x86-64
  # screenshots of the windows with their frames (scripts/screenshots.sh)
  xdotool
  # benchmark; strace counts the system calls per file
  findutils coreutils time python3 util-linux xvfb strace
  # the benchmark's other peers: bfs, fd (binary fdfind), rsync
  bfs fd-find rsync
  # the latency file system of the benchmark's network section and its
  # smoke test: libfuse 3 to build it, fusermount3 to mount and unmount it
  libfuse3-dev fuse3
  # the archive targets of tests/targets: exFAT, FAT and NTFS disk images
  # (made by exfatprogs, dosfstools and ntfs-3g) mounted through their FUSE
  # drivers; btrfs and xfs images on loop devices (losetup: util-linux,
  # above); an SFTP share (sshd, ssh-keygen and the ssh that sshfs runs) and
  # an SMB share (smbd and pdbedit: samba) mounted through FUSE clients
  exfat-fuse exfatprogs fusefat dosfstools ntfs-3g btrfs-progs xfsprogs
  openssh-server openssh-client sshfs samba smbnetfs
)

((run_only)) && packages=("${run_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  # apt waits for the lock itself, checking every few seconds.
  lock_wait=(-o DPkg::Lock::Timeout=300)
  if command -v fuser >/dev/null &&
    "${sudo_cmd[@]}" fuser /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock >/dev/null 2>&1; then
    echo "Another program is installing packages; waiting up to 5 minutes for it to finish." >&2
  fi
  "${sudo_cmd[@]}" apt-get "${lock_wait[@]}" update -qq
  "${sudo_cmd[@]}" apt-get "${lock_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi

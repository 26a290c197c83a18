#!/usr/bin/env bash
# Installs every Debian package that building, testing, benchmarking and
# packaging Warolin needs. Safe to run again: when everything is present it
# only asks dpkg and returns.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git clang-format
  libicu-dev
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-translations-l10n libgl-dev
  # tests
  googletest libgtest-dev libgmock-dev
  xvfb xauth x11-utils fonts-liberation2 fonts-dejavu-core
  desktop-file-utils appstream dpkg-dev file libxml2-utils
  # the power-loss test: mkfs.ext4 makes its images; cp (coreutils, below)
  # copies them as a power cut leaves them
  e2fsprogs
  # man pages (made from docs/*.scd), and the package's checks: lintian,
  # man for rendering them, bash-completion, systemd-analyze for the units
  scdoc lintian man-db bash-completion systemd
  # pictures and icon (res/make-icons.sh)
  librsvg2-bin imagemagick icoutils
  # compiles res/warolin.rc in the resource test, as a Windows build would
  binutils-mingw-w64-x86-64
  # screenshots of the windows with their frames (scripts/screenshots.sh)
  xdotool openbox
  # benchmark
  findutils coreutils time python3 util-linux xvfb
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
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

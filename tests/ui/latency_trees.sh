# Sourced by the X display tests whose trees lie behind the latency file
# system: sets `work` (a private directory, removed at exit), `backing` (the
# trees as they lie on disk) and `mnt` (where the layer shows them), and
# gives `mount_latency LATENCYFS OPTIONS`, which mounts the layer or ends the
# test with status 77 (a skip) where FUSE cannot be mounted.
work=$(mktemp -d)
backing=$work/backing
mnt=$work/mnt
fusepid=
mkdir -p "$backing" "$mnt"

mounted() {
  awk -v m="$mnt" '$5 == m { found = 1 } END { exit !found }' /proc/self/mountinfo
}
cleanup() {
  if mounted; then
    fusermount3 -u "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true
  fi
  [ -z "$fusepid" ] || wait "$fusepid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mount_latency() {
  [ -e /dev/fuse ] || { echo "SKIP: no /dev/fuse"; exit 77; }
  "$1" -f -o "$2" "$backing" "$mnt" 2>"$work/latencyfs.err" &
  fusepid=$!
  for _ in $(seq 200); do
    mounted && break
    kill -0 "$fusepid" 2>/dev/null || break
    sleep 0.05
  done
  mounted || { echo "SKIP: the latency file system could not be mounted: $(cat "$work/latencyfs.err")"; exit 77; }
}

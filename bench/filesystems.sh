# shellcheck shell=bash disable=SC2154
# The file systems' run of bench/engine.sh, which sources this file in a
# shell of its own and calls run_filesystems: whether large writes stall
# some file systems, the threaded durable split floor at several block
# sizes, and the program at its own, on each file system in turn. Its
# figures decide the program's block size. Runs as root (it makes and
# mounts file systems); not part of the test command. bench/engine.sh sets
# root and has sourced bench/common.sh.
#
#   bench/engine.sh filesystems
#
#   SIZE_MIB=256         the input's size; one input of random bytes a file
#                        system, made on it
#   ROUNDS=5             timed rounds, after one warm-up round
#   BLOCKS="256 512 1024"  the floor's block sizes in KiB; the first is the one
#                        the others' ratios are taken to
#   SHARES="2 9"         the share counts
#   FILESYSTEMS="disk ext4 xfs btrfs exfat sshfs"  which ones, in this order
#   RESULTS=FILE         the CSV table the rows are added to (default ./filesystems.csv)
#   JOBS=N               build jobs (default 6)
#
# The file systems, one at a time, each removed before the next is made:
#   disk   a folder under /var/tmp, on the root file system, as the baseline;
#   ext4, xfs, btrfs, exfat  each made on a sparse image file under /var/tmp
#          (SIZE_MIB x (the largest share count + 1) x 2, and 1 GiB), attached
#          to a loop device with direct I/O (so that the image is not cached
#          a second time beneath the file system) and mounted with the
#          defaults; exfat through FUSE (exfat-fuse) where the kernel has
#          no driver for it, and skipped, with the reason printed, where
#          neither can mount it;
#   sshfs  a folder under /var/tmp mounted through sshfs from an sshd on
#          127.0.0.1, on a free port, with a host key and a client key made
#          for the run and removed with it (and /run/sshd, when the run had
#          to make it).
# Whatever was made (mounts, loop devices, sshd, images, folders) is removed
# when the script ends, also when it fails or is interrupted. A file system
# that cannot be made is skipped with the reason; a command that fails ends
# the run with what it said.
#
# Exit status: 0 when the table was printed, 2 when a setting cannot be read
# or the user is not root, any other non-zero status when the run failed.
#
# In each group (one file system, one share count) the floors and the
# program run in rounds, each round starting one command further on; before
# each run the last run's outputs are removed and `sync` is called. The
# floor is `bench_floors splitmt` (bench/floors.cpp: up to 8 threads, blocks
# taken in turn) with FLOOR_SYNC=early: write-back started after every block, then
# fsync of every file in parallel and of the folder. The program picks its
# own block size (256 KiB at 2 shares, less at more; see split_block_size in
# src/shares/split.cpp). Each row gives the median wall and processor (user
# and system) seconds over the rounds, the worst wall seconds (a stall shows
# there before it moves the median), and the median wall over that of the
# first block size's floor in the same group. Processor time is the timed
# process's alone: the sshfs daemon, the sftp server and the kernel's
# write-back threads are not in it.
floors="$root/build-bench/bench_floors"
# shellcheck disable=SC2034  # build_bench (bench/common.sh) reads it
jobs=${JOBS:-6}
size_mib=${SIZE_MIB:-256}
rounds=${ROUNDS:-5}
blocks=${BLOCKS:-256 512 1024}
shares=${SHARES:-2 9}
filesystems=${FILESYSTEMS:-disk ext4 xfs btrfs exfat sshfs}
results=${RESULTS:-$PWD/filesystems.csv}
csv_header="commit,fs,fs_type,size_mib,n,rounds,command,block_kib,median_wall,median_cpu,worst_wall,wall_ratio,peak_kib"
slack_mib=1024  # the file systems' own metadata and journals, and btrfs's chunks

# --- checks --------------------------------------------------------------------

# whole_number NAME VALUE [LEAST [MOST]]: fails unless VALUE is a whole
# number within those bounds.
whole_number() {
  local name=$1 value=$2 least=${3:-1} most=${4:-}
  if ! [[ $value =~ ^[0-9]+$ ]] || ((value < least)) || { [ -n "$most" ] && ((value > most)); }; then
    echo "$name: '$value' is not a whole number from $least${most:+ to $most}" >&2
    exit 2
  fi
}

check_settings() {
  local value fs
  [ "$(id -u)" = 0 ] || { echo "bench/engine.sh filesystems makes and mounts file systems: run it as root" >&2; exit 2; }
  whole_number SIZE_MIB "$size_mib"
  whole_number ROUNDS "$rounds"
  [ -n "${blocks// /}" ] || { echo "BLOCKS is empty" >&2; exit 2; }
  [ -n "${shares// /}" ] || { echo "SHARES is empty" >&2; exit 2; }
  for value in $blocks; do whole_number BLOCKS "$value" 4 65536; done
  first_block=$(awk '{ print $1 }' <<<"$blocks")
  for value in $shares; do whole_number SHARES "$value" 2 9; done
  for fs in $filesystems; do
    case "$fs" in
      disk | ext4 | xfs | btrfs | exfat | sshfs) ;;
      *) echo "FILESYSTEMS: '$fs' is not disk, ext4, xfs, btrfs, exfat or sshfs" >&2; exit 2 ;;
    esac
  done
}

# --- what the run makes, and its removal ------------------------------------------

# make_scratch: the run's own folder: images, mount points, keys, programs.
make_scratch() {
  scratch=$(mktemp -d /var/tmp/vastrel2-fs.XXXXXX)
  made_run_sshd=""
  sshd_pid=""
  sshfs_pid=""
  trap tear_down EXIT
  # An interrupted script ends through its EXIT trap, which then removes
  # what it made.
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  mkdir -p "$scratch/images" "$scratch/mnt"
  run_csv="$scratch/rows.csv"
  echo "$csv_header" >"$run_csv"
}

# our_mounts: the mount points under the scratch folder, the innermost first.
our_mounts() { findmnt -rn -o TARGET | grep -F "$scratch/" | sort -r || true; }

# unmount_all: every mount under the scratch folder undone; one still busy
# after a few tries is detached lazily.
unmount_all() {
  local target
  while read -r target; do
    [ -n "$target" ] || continue
    for _ in 1 2 3 4 5; do
      umount "$target" 2>/dev/null && break
      sleep 1
    done
    if mountpoint -q "$target"; then
      echo "$target still busy: detached lazily" >&2
      umount -l "$target" || true
    fi
  done < <(our_mounts)
}

# detach_loops: every loop device that holds one of the run's images
# detached.
detach_loops() {
  local image device
  for image in "$scratch"/images/*.img; do
    [ -e "$image" ] || continue
    for device in $(losetup -n -O NAME -j "$image"); do losetup -d "$device" || true; done
  done
}

# stop_sshfs: the sshfs client, which ends when its mount is undone, waited
# for; killed if it has not ended after a few seconds.
stop_sshfs() {
  [ -n "$sshfs_pid" ] || return 0
  for _ in $(seq 1 50); do
    kill -0 "$sshfs_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$sshfs_pid" 2>/dev/null || true
  wait "$sshfs_pid" 2>/dev/null || true
  sshfs_pid=""
}

stop_sshd() {
  if [ -n "$sshd_pid" ]; then
    kill "$sshd_pid" 2>/dev/null || true
    wait "$sshd_pid" 2>/dev/null || true
  fi
  sshd_pid=""
  if [ -n "$made_run_sshd" ]; then rmdir /run/sshd 2>/dev/null || true; fi
  made_run_sshd=""
}

# remove_fs: the file system just measured unmounted and removed with its
# image, its mount point and its folders.
remove_fs() {
  unmount_all
  detach_loops
  stop_sshfs
  stop_sshd
  local part
  for part in images mnt ssh remote disk; do rm -rf --one-file-system "${scratch:?}/$part"; done
  mkdir -p "$scratch/images" "$scratch/mnt"
}

# tear_down: the EXIT trap; everything the run made removed, a folder that
# is still mounted left in place rather than emptied through its mount.
tear_down() {
  local status=$?
  trap '' INT TERM HUP
  set +e
  [ -n "${scratch:-}" ] || exit "$status"
  unmount_all
  detach_loops
  stop_sshfs
  stop_sshd
  if [ -n "$(our_mounts)" ]; then
    echo "left in place, still mounted: $(our_mounts | paste -sd' ')" >&2
  else
    rm -rf --one-file-system "$scratch"
  fi
  exit "$status"
}

# --- the file systems ------------------------------------------------------------

# has_room_mib FOLDER MIB: whether FOLDER has that many MiB free.
has_room_mib() { [ "$(df --output=avail -k "$1" | tail -n 1)" -ge $(($2 * 1024)) ]; }

# image_mib: an image's size: the input and the largest set twice over, and
# the slack.
image_mib() {
  local n most=2
  for n in $shares; do if ((n > most)); then most=$n; fi; done
  echo $((size_mib * (most + 1) * 2 + slack_mib))
}

# make_loop_fs FS: that file system made on an image, attached to a loop
# device and mounted; work is the mount point. Returns 1 with skip_reason
# set when it cannot be.
make_loop_fs() {
  local fs=$1 image="$scratch/images/$1.img" mib device message
  mib=$(image_mib)
  command -v "mkfs.$fs" >/dev/null || { skip_reason="mkfs.$fs is not installed"; return 1; }
  has_room_mib /var/tmp "$mib" || { skip_reason="/var/tmp has not $mib MiB free for the image"; return 1; }
  truncate -s "${mib}M" "$image"
  device=$(losetup --find --show --direct-io=on "$image")
  case "$fs" in
    ext4) mkfs.ext4 -q -F "$device" ;;
    xfs) mkfs.xfs -q -f "$device" ;;
    btrfs) mkfs.btrfs -q -f "$device" >/dev/null ;;
    exfat) mkfs.exfat "$device" >/dev/null ;;
  esac
  work="$scratch/mnt/$fs"
  mkdir -p "$work"
  if ! message=$(mount -t "$fs" "$device" "$work" 2>&1); then
    # A kernel without its exFAT driver still mounts it through FUSE
    # (Debian's exfat-fuse), as some systems do.
    if [ "$fs" = exfat ] && command -v mount.exfat-fuse >/dev/null && mount.exfat-fuse "$device" "$work" >/dev/null 2>&1; then
      return 0
    fi
    skip_reason="the kernel cannot mount it: $(head -n 1 <<<"$message")"
    return 1
  fi
}

# free_port: a TCP port nothing listens on at 127.0.0.1.
free_port() {
  local port
  for _ in $(seq 1 100); do
    port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
    [ -n "$(ss -Hltn "sport = :$port")" ] || { echo "$port"; return; }
  done
  echo "no free port found" >&2
  return 1
}

# make_sshfs: an sshd on 127.0.0.1 with keys of its own, and a folder under
# /var/tmp mounted through it; work is the mount point. Returns 1 with
# skip_reason set when it cannot be.
make_sshfs() {
  local keys="$scratch/ssh" remote="$scratch/remote" port tool
  for tool in sshd sshfs ssh-keygen ss; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { skip_reason="$tool is not installed"; return 1; }
  done
  mkdir -p "$keys" "$remote"
  chmod 700 "$keys"
  ssh-keygen -q -t ed25519 -N '' -C vastrel2-bench-host -f "$keys/host"
  ssh-keygen -q -t ed25519 -N '' -C vastrel2-bench-client -f "$keys/client"
  cp "$keys/client.pub" "$keys/authorized_keys"
  port=$(free_port)
  # StrictModes would refuse the keys for the world-writable /var/tmp above
  # their folder.
  cat >"$keys/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $keys/host
AuthorizedKeysFile $keys/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile none
Subsystem sftp internal-sftp
EOF
  # sshd will not start without its privilege separation folder, which a
  # system that runs none lacks.
  if [ ! -d /run/sshd ]; then
    mkdir -m 755 /run/sshd
    made_run_sshd=1
  fi
  "$(command -v sshd || echo /usr/sbin/sshd)" -D -f "$keys/sshd_config" -E "$keys/sshd.log" </dev/null >/dev/null 2>&1 &
  sshd_pid=$!
  for _ in $(seq 1 50); do
    [ -z "$(ss -Hltn "sport = :$port")" ] || break
    kill -0 "$sshd_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$(ss -Hltn "sport = :$port")" ]; then
    skip_reason="sshd did not start: $(tail -n 1 "$keys/sshd.log")"
    return 1
  fi
  work="$scratch/mnt/sshfs"
  mkdir -p "$work"
  # In the foreground, so that its end can be waited for.
  sshfs -f "localhost:$remote" "$work" -p "$port" -o IdentityFile="$keys/client" -o IdentitiesOnly=yes \
    -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes -o LogLevel=ERROR \
    </dev/null >"$keys/sshfs.log" 2>&1 &
  sshfs_pid=$!
  for _ in $(seq 1 100); do
    mountpoint -q "$work" && return 0
    kill -0 "$sshfs_pid" 2>/dev/null || break
    sleep 0.1
  done
  skip_reason="sshfs could not mount: $(tail -n 1 "$keys/sshfs.log"); sshd: $(tail -n 1 "$keys/sshd.log")"
  return 1
}

# make_fs FS: that file system ready, work its folder; returns 1 with
# skip_reason set when it cannot be.
make_fs() {
  skip_reason=""
  case "$1" in
    disk) work="$scratch/disk"; mkdir -p "$work" ;;
    sshfs) make_sshfs ;;
    *) make_loop_fs "$1" ;;
  esac
}

# --- rounds --------------------------------------------------------------------

# time_once K: runs command K of the group once after its clean-up and a
# sync; $scratch/time then holds its wall, user and system seconds and peak
# KiB. A command that fails ends the run, with what it said.
time_once() {
  eval "${cleans[$1]}"
  sync
  local status=0
  eval "'$floors' time '$scratch/time' ${commands[$1]}" </dev/null >"$scratch/said" 2>&1 || status=$?
  if ((status != 0)); then
    echo "failed on $fs_name, exit status $status: ${commands[$1]}" >&2
    tr '\r' '\n' <"$scratch/said" | grep -v '^$' | tail -n 5 >&2
    exit 1
  fi
}

# keep_figures LABEL WALL PROCESSOR KIB: one timed run's figures.
keep_figures() {
  walls[$1]+="$2 "
  cpus[$1]+="$3 "
  if (($4 > ${peaks[$1]:-0})); then peaks[$1]=$4; fi
}

# run_group: fills walls[label] and cpus[label] (one figure a round) and
# peaks[label] (the largest KiB) for every command added, then clears the
# group.
run_group() {
  walls=() cpus=() peaks=()
  run_rounds "$rounds"
  group_labels=("${labels[@]}")
  labels=() cleans=() commands=()
}

largest() { printf '%s\n' "$@" | sort -g | tail -n 1 | awk '{ printf "%.3f", $1 }'; }

# --- one file system ----------------------------------------------------------------

# time_split N: the split of $work/input into N by the floor at each block
# size and by the program, one group of rounds.
time_split() {
  local n=$1 kib
  for kib in $blocks; do
    add "b$kib" "rm -f '$work'/pads.*" \
      "env FLOOR_BLOCK=$kib FLOOR_SYNC=early '$floors' splitmt $n '$work/input' '$work/pads'"
  done
  add ours "rm -f '$work'/input-s?.dat" "'$scratch/bin/vastrel$n.exe' '$work/input'"
  run_group
  rm -f "$work"/pads.* "$work"/input-s?.dat
}

# record N: the group's rows in the table and the CSV.
record() {
  local n=$1 label command block wall cpu worst ratio base_wall=""
  for label in "${group_labels[@]}"; do
    # shellcheck disable=SC2086  # the figures are words
    wall=$(median ${walls[$label]})
    # shellcheck disable=SC2086
    cpu=$(median ${cpus[$label]})
    # shellcheck disable=SC2086
    worst=$(largest ${walls[$label]})
    [ "$label" != "b$first_block" ] || base_wall=$wall
    if [ "$label" = ours ]; then command=program block=own; else command=floor block=${label#b}; fi
    ratio=$(awk -v w="$wall" -v b="$base_wall" 'BEGIN { printf "%.2f", (b > 0 ? w / b : 0) }')
    echo "$commit,$fs_name,$fs_type,$size_mib,$n,$rounds,$command,$block,$wall,$cpu,$worst,$ratio,${peaks[$label]}" >>"$run_csv"
    rows+=("| $fs_name | $fs_type | $n | $command | $block | $wall | $cpu | $worst | ${ratio}x |")
  done
}

# measure_fs FS: the input made on that file system, then every share
# count's group timed and recorded.
measure_fs() {
  local n
  fs_name=$1
  fs_type=$(findmnt -n -o FSTYPE --target "$work")
  echo "$fs_name ($fs_type): making the input, $size_mib MiB" >&2
  head -c "$((size_mib * 1048576))" /dev/urandom >"$work/input"
  for n in $shares; do
    echo "$fs_name: $n shares, $((rounds + 1)) rounds" >&2
    time_split "$n"
    record "$n"
  done
}

# --- the run -------------------------------------------------------------------

print_table() {
  local first=$first_block
  echo
  echo "commit $commit; $size_mib MiB split; medians of $rounds rounds after a warm-up round;" \
    "$(nproc) of $(nproc --all) processors; $(uname -srm)"
  echo "floor: bench_floors splitmt, FLOOR_SYNC=early; program: its own block size; ratio: median wall over the $first KiB floor's"
  echo
  echo "| file system | type | n | command | block KiB | wall s | proc s | worst wall s | vs $first KiB |"
  echo "|---|---|---|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
  if ((${#skipped[@]})); then
    echo
    printf 'skipped: %s\n' "${skipped[@]}"
  fi
}

save_rows() {
  [ -s "$results" ] || echo "$csv_header" >"$results"
  tail -n +2 "$run_csv" >>"$results"
  echo
  echo "table: $results"
}

run_filesystems() {
  local fs
  [ $# -eq 0 ] || { echo "usage: bench/engine.sh filesystems (its settings come from the environment)" >&2; exit 2; }
  check_settings
  declare -gA walls cpus peaks
  rows=() skipped=()
  build_bench
  commit=$(git -C "$root" rev-parse --short HEAD)
  git -C "$root" diff --quiet HEAD -- || commit=$commit-dirty
  make_scratch
  copy_programs
  for fs in $filesystems; do
    if make_fs "$fs"; then
      measure_fs "$fs"
    else
      echo "skipped: $fs, $skip_reason" >&2
      skipped+=("$fs, $skip_reason")
    fi
    remove_fs
  done
  ((${#rows[@]})) || { echo "no file system could be measured" >&2; exit 1; }
  print_table
  save_rows
}


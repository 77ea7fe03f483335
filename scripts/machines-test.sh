#!/usr/bin/env bash
# Two machines sharing one host installation through GlusterFS.
#
# A GlusterFS server (glusterd and one brick on a local folder) runs in a
# network namespace of its own; two FUSE clients, each in another namespace
# and reaching the server over its own veth link, stand for two machines of
# a network. On the volume: a host made by `zunkmb init`, POSTERS posting
# processes on each machine × POSTS postings each, and DOORS doors on each
# machine in pseudo-terminals, one door of each machine saving at the same
# moment. Then, from both machines: `zunkmb check`, every posting that
# reported success there exactly once with its text, the two machines
# listing the same messages, and no temporary file left behind.
#
# The figure of a posting part is postings per second over the posting
# processes' own wall time (the first posting's start to the last one's
# end; the doors' scripted typing is not in it), beside the same postings
# into one local folder in the same run and beside a floor on the volume: a
# loop per posting process that takes the header lock and makes the two
# flushes a posting cannot do without there (its journal, then the changed
# files together), with nothing else.
#
# Then the journal run: a posting on one machine is killed in the middle of
# its commit, the other machine's repair rolls it back and that machine
# posts; at once the first machine's check must find the base clean and its
# next posting must go in, rather than the first machine taking the journal
# that its own caches still hold for a pending one; and the other way round,
# a posting killed on the second machine is rolled back by the first
# machine's next posting, though its caches hold the journal as dropped.
#
# Then the fault run: one machine's link goes down in the middle of its
# posting loops for longer than the server's lock timeout and comes back,
# and a door of that machine saves while it is cut off. Every posting that
# reported success must be there, once, and the door's text in the base or
# in its spool (posted from there afterwards); once the mount answers again,
# each machine's next posting must go in and the base pass `check`. The run
# is told posting by posting.
#
# Everything it starts goes again on the way out, also on a failure:
# the mounts, the client, brick and glusterd processes (by their pids) and
# the namespaces. Traffic stays inside the namespaces made here.
#
# Needs, and checks before it starts (stopping with one message that names
# what is missing): root; FUSE (/dev/fuse) for the mounts; network
# namespaces (the kernel's and iproute2's); / a mount point, as glusterd
# asks of the folder its brick is under (in a container or chroot:
# mount --bind / /). The Debian packages it uses it installs itself.
#
# Usage (root):
#   scripts/machines-test.sh [--short] [--volume supported|defaults|uncached]
#                            [--no-fault] [--fault-only] [--local] [--runs N]
#                            [--set K=V]
#   --short    the form .ci/run uses: fewer postings, a shorter cut
#   --volume   supported (default): the settings docs/network.md asks for;
#              defaults: the volume as `gluster volume create` makes it;
#              uncached: every client-side cache of the volume off and the
#              mounts with direct I/O and no attribute or entry caching
#   --no-fault     no fault run
#   --fault-only   the fault run alone (to repeat it; N times with --runs N)
#   --local    only the postings into one local folder
#   --runs N   repeat the posting part N times, each on a fresh host, each
#              followed by its local folder and floor figures
#   --set K=V  one more volume option (for measuring which settings matter)
# Environment: POSTERS (4), POSTS (100), DOORS (2); BIN, a folder holding a
# zunkmb and a zunk to use instead of building build/; OTHER_BIN, another
# such folder: each run then posts on the volume once more with its
# programs, straight after, so that two builds are measured under the same
# load of the machine; ZUNK_NETWORK is passed on to the door and the tool as
# it stands.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

short=0
volume=supported
fault=1
fault_only=0
local_only=0
runs=1
extra_options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --set) extra_options+=("$2"); shift ;;
    --short) short=1 ;;
    --volume) volume=$2; shift ;;
    --no-fault) fault=0 ;;
    --fault-only) fault_only=1 ;;
    --local) local_only=1; fault=0 ;;
    --runs) runs=$2; shift ;;
    *) echo "usage: $0 [--short] [--volume supported|defaults|uncached] [--no-fault] [--fault-only] [--local] [--runs N] [--set K=V]" >&2
       exit 64 ;;
  esac
  shift
done
case "$volume" in supported|defaults|uncached) ;; *) echo "unknown --volume $volume" >&2; exit 64 ;; esac
if [ "$fault_only" = 1 ] && [ "$local_only" = 1 ]; then echo "--fault-only needs the volume, not --local" >&2; exit 64; fi

posters=${POSTERS:-4}
posts=${POSTS:-100}
doors=${DOORS:-2}
cut_seconds=12        # the link stays down this long
lock_timeout=4        # the volume's ping and TCP user time-outs during the test
reconnect_seconds=60  # how long a mount may take to answer again after the cut
door_save_after=8     # when in the cut a door saves
fault_posts=60
journal_kills="2 3 4 5"   # the writes of a posting killed in its commit (1 is its journal's)
if [ "$short" = 1 ]; then
  posts=${POSTS:-25}
  doors=${DOORS:-1}
  fault_posts=30
  journal_kills="2 5"
fi

missing=()
if [ "$(id -u)" -ne 0 ]; then
  missing+=("root (it makes network namespaces, FUSE mounts and runs glusterd)")
elif [ "$local_only" = 0 ]; then
  [ -c /dev/fuse ] || missing+=("FUSE: /dev/fuse is missing, so the volume cannot be mounted")
  unshare --net true 2>/dev/null || missing+=("network namespaces: unshare --net fails here")
  mountpoint -q / || missing+=("/ as a mount point, which glusterd asks for (mount --bind / / in a container)")
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "machines-test: cannot run; it needs:" >&2
  for m in "${missing[@]}"; do echo "  - $m" >&2; done
  exit 1
fi

need=()
for p in glusterfs-server glusterfs-client python3 iproute2 util-linux strace; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ] && [ "$local_only" = 0 ]; then
  echo "installing: ${need[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 update -qq >/dev/null
  # One line per package set up, so that a long install shows progress.
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y "${need[@]}" |
    sed -un 's/^Setting up \([^ ]*\) .*/  set up \1/p'
fi

if [ -n "${BIN:-}" ]; then
  bin=$(cd "$BIN" && pwd)
else
  ./scripts/build.sh build
  bin=$repo/build
fi
zunkmb=$bin/zunkmb
zunk=$bin/zunk
[ -x "$zunkmb" ] && [ -x "$zunk" ] || { echo "no zunkmb and zunk in $bin" >&2; exit 1; }
other_bin=
if [ -n "${OTHER_BIN:-}" ]; then
  other_bin=$(cd "$OTHER_BIN" && pwd)
  [ -x "$other_bin/zunkmb" ] && [ -x "$other_bin/zunk" ] || { echo "no zunkmb and zunk in $other_bin" >&2; exit 1; }
fi

tag=zk$$
T=$(mktemp -d /tmp/zunk-machines-XXXXXX)
ns_s=$tag-s
server_ip=169.254.77.1
declare -A ns_of=([a]=$tag-a [b]=$tag-b) ip_of=([a]=169.254.77.2 [b]=169.254.77.3)
made_ns=()
mounted=()
failures=0

say() { echo "machines-test: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

pid_of() { [ -s "$1" ] && cat "$1" 2>/dev/null || true; }

# Stops a process that this script started, by its pid, and waits for it.
stop_pid() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}

cleanup() {
  set +e
  if [ -n "${HOLD:-}" ]; then
    echo "holding everything; rm $T/hold to tear down"
    touch "$T/hold"
    while [ -e "$T/hold" ]; do sleep 1; done
  fi
  # Posting loops and doors still running after a failure.
  for p in $(jobs -p); do kill "$p" 2>/dev/null; done
  for m in "${mounted[@]}"; do
    umount "$T/mnt-$m" 2>/dev/null || umount -l "$T/mnt-$m" 2>/dev/null
    stop_pid "$(pid_of "$T/client-$m.pid")"
  done
  for f in "$T"/run/vols/*/*.pid; do
    [ -e "$f" ] && stop_pid "$(pid_of "$f")"
  done
  stop_pid "$(pid_of "$T/glusterd.pid")"
  for n in "${made_ns[@]}"; do ip netns del "$n" 2>/dev/null; done
  rm -f /var/log/glusterfs/bricks/"$(echo "${T#/}/brick" | tr / -)".log
  if [ -n "${KEEP:-}" ]; then echo "kept $T"; else rm -rf "$T"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

in_ns() { local ns=$1; shift; nsenter --net="/var/run/netns/$ns" "$@"; }
gl() { in_ns "$ns_s" gluster --glusterd-sock="$T/run/glusterd.socket" --mode=script "$@"; }

# --- the network: a bridge in the server's namespace, one veth link to each machine.
make_network() {
  ip netns add "$ns_s"; made_ns+=("$ns_s")
  ip -n "$ns_s" link set lo up
  ip -n "$ns_s" link add br0 type bridge
  ip -n "$ns_s" link set br0 up
  ip -n "$ns_s" addr add "$server_ip/24" dev br0
  for m in a b; do
    local ns=${ns_of[$m]}
    ip netns add "$ns"; made_ns+=("$ns")
    ip -n "$ns" link set lo up
    ip link add "$tag$m" type veth peer name "$tag${m}s"
    ip link set "$tag$m" netns "$ns"
    ip link set "$tag${m}s" netns "$ns_s"
    ip -n "$ns_s" link set "$tag${m}s" master br0
    ip -n "$ns_s" link set "$tag${m}s" up
    ip -n "$ns" addr add "${ip_of[$m]}/24" dev "$tag$m"
    ip -n "$ns" link set "$tag$m" up
  done
}

# --- glusterd with its own working and run folders, one brick, one volume.
start_server() {
  mkdir -p "$T/wd" "$T/run" "$T/brick" "$T/log"
  cat >"$T/glusterd.vol" <<EOF
volume management
    type mgmt/glusterd
    option working-directory $T/wd
    option run-directory $T/run
    option glusterd-sockfile $T/run/glusterd.socket
    option transport-type socket
    option transport.address-family inet
    option transport.socket.bind-address $server_ip
    option transport.socket.listen-port 24007
    option ping-timeout 0
    option event-threads 1
    option base-port 49152
    option max-port 49300
end-volume
EOF
  in_ns "$ns_s" glusterd -f "$T/glusterd.vol" -p "$T/glusterd.pid" -l "$T/log/glusterd.log"
  for _ in $(seq 1 100); do
    [ -S "$T/run/glusterd.socket" ] && gl volume list >/dev/null 2>&1 && break
    sleep 0.1
  done
  gl volume create zv "$server_ip:$T/brick" force >/dev/null
  # Short time-outs keep the fault run short: a machine that stops
  # answering loses its locks after about lock_timeout seconds instead of 42.
  gl volume set zv network.ping-timeout "$lock_timeout" >/dev/null
  gl volume set zv server.tcp-user-timeout "$lock_timeout" >/dev/null
  case "$volume" in
    supported)
      # A client whose locks the server dropped while it was cut off gets
      # errors on those descriptors instead of writing on unlocked.
      gl volume set zv client.strict-locks on >/dev/null ;;
    uncached)
      for o in performance.write-behind performance.open-behind performance.quick-read \
               performance.stat-prefetch performance.io-cache performance.read-ahead \
               performance.readdir-ahead performance.nl-cache; do
        gl volume set zv "$o" off >/dev/null
      done ;;
  esac
  for kv in "${extra_options[@]}"; do
    gl volume set zv "${kv%%=*}" "${kv#*=}" >/dev/null
  done
  gl volume start zv >/dev/null
}

mount_clients() {
  local extra=()
  [ "$volume" = uncached ] &&
    extra=(--direct-io-mode=enable --attribute-timeout=0 --entry-timeout=0 --negative-timeout=0)
  for m in a b; do
    mkdir -p "$T/mnt-$m"
    in_ns "${ns_of[$m]}" glusterfs --volfile-server="$server_ip" --volfile-id=zv \
      -p "$T/client-$m.pid" -l "$T/log/client-$m.log" "${extra[@]}" "$T/mnt-$m"
    mounted+=("$m")
  done
  for m in a b; do
    for _ in $(seq 1 100); do
      stat -f -c %T "$T/mnt-$m" 2>/dev/null | grep -q fuse && break
      sleep 0.1
    done
  done
  stat -f -c %T "$T/mnt-a" | grep -q fuse || { echo "the volume did not mount" >&2; exit 1; }
}

# --- the posting loop of one process: one `zunkmb post` per posting, each
# outcome on a line of its own.
cat >"$T/poster.sh" <<'EOF'
#!/usr/bin/env bash
zunkmb=$1 base=$2 who=$3 first=$4 count=$5 log=$6
for i in $(seq "$first" $((first + count - 1))); do
  start=$EPOCHREALTIME
  out=$(printf 'Posting %d of %s.\nToken %s-%d, to tell the text apart.\n' "$i" "$who" "$who" "$i" |
        "$zunkmb" post "$base" --from "$who" --to SYSOP --subject "$who-$i" --stats 2>&1)
  rc=$?
  echo "$who-$i rc=$rc start=$start end=$EPOCHREALTIME $(printf '%s' "$out" | tr '\n' '|')" >>"$log"
done
EOF

# --- a door in a pseudo-terminal: answers the question, types its lines,
# says it is ready and saves when told to go.
cat >"$T/door.py" <<'EOF'
import fcntl, os, pty, select, struct, sys, termios, time
zunk, cwd, name, ready, go, lines, log = sys.argv[1:8]
pid, fd = pty.fork()
if pid == 0:
    os.chdir(cwd)
    os.execv(zunk, [zunk, name, 'N', '10', '0', 'N', 'SYSOP', '99'])
fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack('HHHH', 25, 80, 0, 0))
out = b''
def wait_for(text, seconds):
    global out
    end = time.time() + seconds
    while text not in out:
        left = end - time.time()
        if left <= 0:
            return False
        r, _, _ = select.select([fd], [], [], left)
        if r:
            try:
                data = os.read(fd, 4096)
            except OSError:
                data = b''
            if not data:
                return text in out
            out += data
    return True
def finish(word):
    with open(log, 'w') as f:
        f.write(word + '\n')
    with open(log + '.screen', 'wb') as f:
        f.write(out)
    sys.exit(0 if word == 'saved' else 1)
if not wait_for(b'Would you like to leave Feedback', 30):
    finish('no-question')
os.write(fd, b'Y')
time.sleep(0.2)
for k in range(1, int(lines) + 1):
    os.write(fd, b'Feedback from %s, line %d.\r' % (name.encode(), k))
    time.sleep(0.02)
open(ready, 'w').close()
end = time.time() + 60
while not os.path.exists(go) and time.time() < end:
    time.sleep(0.005)
os.write(fd, b'*\r')
saved = wait_for(b'Message Has Been Saved.', 120)
wait_for(b'\x00never', 5)   # until the door has ended
_, status = os.waitpid(pid, 0)
finish('saved' if saved and os.WEXITSTATUS(status) == 0 else 'not-saved status=%d' % status)
EOF

# --- whether a machine's mount answers: the file opened and its header
# region's lock asked after, both of which the client must take to the
# server, again every 0.1 s until they are answered or SECONDS have passed.
# Prints the seconds it took, or the last error.
cat >"$T/answers.py" <<'EOF'
import fcntl, os, struct, sys, time
name, seconds = sys.argv[1], float(sys.argv[2])
start = time.time()
while True:
    try:
        fd = os.open(name, os.O_RDONLY)
        try:
            fcntl.fcntl(fd, fcntl.F_OFD_GETLK, struct.pack('hhxxxxqqixxxx', fcntl.F_WRLCK, os.SEEK_SET, 0, 12, 0))
        finally:
            os.close(fd)
        print('%.2f' % (time.time() - start))
        sys.exit(0)
    except OSError as e:
        if time.time() - start >= seconds:
            print(e)
            sys.exit(1)
    time.sleep(0.1)
EOF

# --- the floor of one posting process on the volume: COUNT times, the
# 12-byte header lock of the .HDR file (asked for again every millisecond
# while another holds it, as the network mode does), a journal of a
# posting's size written and flushed, the three files' writes of a posting
# and their flushes at once, and the unlock.
cat >"$T/floor.py" <<'EOF'
import fcntl, os, struct, sys, threading, time
stem, count, log = sys.argv[1], int(sys.argv[2]), sys.argv[3]
fds = [os.open(stem + ext, os.O_RDWR | os.O_CREAT, 0o644) for ext in ('.HDR', '.MSG', '.MBR', '.JNL')]
def lock(kind):
    request = struct.pack('hhxxxxqqixxxx', kind, os.SEEK_SET, 0, 12, 0)
    while True:
        try:
            fcntl.fcntl(fds[0], fcntl.F_OFD_SETLK, request)
            return
        except OSError:
            if kind == fcntl.F_UNLCK:
                raise
            time.sleep(0.001)
writes = [(0, 0, 7088), (0, 60556, 512), (1, 0, 12), (1, 52492, 256), (2, 24, 128)]
data = bytes(7088)
with open(log, 'w') as out:
    for i in range(count):
        start = time.time()
        lock(fcntl.F_WRLCK)
        os.pwrite(fds[3], data[:2247], 0)
        os.fdatasync(fds[3])
        for f, at, size in writes:
            os.pwrite(fds[f], data[:size], at)
        helpers = [threading.Thread(target=os.fdatasync, args=(fds[f],)) for f in (1, 2)]
        for h in helpers:
            h.start()
        os.fdatasync(fds[0])
        for h in helpers:
            h.join()
        lock(fcntl.F_UNLCK)
        out.write('floor-%d rc=0 start=%.6f end=%.6f\n' % (i, start, time.time()))
EOF

# The texts a posting's or a door's message must hold, from its subject or sender.
expected_text() {
  local who=$1 subject=$2
  if [ "$subject" = "User Feedback" ]; then
    for k in 1 2 3; do printf 'Feedback from %s, line %d.\n' "$who" "$k"; done
  else
    local i=${subject##*-}
    printf 'Posting %d of %s.\nToken %s-%d, to tell the text apart.\n' "$i" "$who" "$who" "$i"
  fi
}

# Checks one machine's view of a base against the postings that reported
# success (one subject per line in $3; door messages as DOOR:name).
check_view() {
  local m=$1 base=$2 succeeded=$3 label=$4
  local out
  out=$("$zunkmb" check "$base" 2>&1) || true
  grep -q "no faults found" <<<"$out" || fail "$label: check through machine $m: $(tail -1 <<<"$out")"

  "$zunkmb" list "$base" >"$T/list-$m" 2>&1 || fail "$label: list through machine $m"
  # Number Id Date Time From To Subject... Lines
  awk 'NR > 1 && $1 ~ /^[0-9]+$/ && NF >= 8 {
         s = $7; for (k = 8; k < NF; k++) s = s " " $k
         print $1 "\t" $5 "\t" s }' "$T/list-$m" >"$T/msgs-$m"
  awk -F'\t' '{ print ($3 == "User Feedback" ? "DOOR:" $2 : $3) }' "$T/msgs-$m" | sort >"$T/keys-$m"
  local dup
  dup=$(uniq -d "$T/keys-$m" | head -5 || true)
  [ -z "$dup" ] || fail "$label: machine $m lists twice: $dup"
  local missing
  missing=$(sort -u "$succeeded" | comm -23 - <(sort -u "$T/keys-$m") | head -5 || true)
  [ -z "$missing" ] || fail "$label: reported as posted but not listed through machine $m: $missing"
  # Every message's text, read back through this machine, eight readers at once.
  : >"$T/bad-$m"
  rm -f "$T/chunk-$m-"*
  split -n l/8 -d "$T/msgs-$m" "$T/chunk-$m-"
  local readers=()
  for c in "$T/chunk-$m-"*; do
    (
      while IFS=$'\t' read -r number who subject; do
        if ! diff -q <("$zunkmb" read "$base" "$number" 2>&1) <(expected_text "$who" "$subject") >/dev/null; then
          echo "message $number ($who, $subject)" >>"$T/bad-$m"
        fi
      done <"$c"
    ) &
    readers+=($!)
  done
  for p in "${readers[@]}"; do wait "$p" || true; done
  local bad
  bad=$(wc -l <"$T/bad-$m")
  if [ "$bad" -gt 0 ]; then
    fail "$label: $bad messages read otherwise through machine $m, such as $(head -1 "$T/bad-$m")"
  fi
}

# Both machines' views of the base (a's path, b's path) against the postings
# that reported success, and the same list through each.
check_both_views() {
  local base_a=$1 base_b=$2 succeeded=$3 label=$4
  check_view a "$base_a" "$succeeded" "$label"
  check_view b "$base_b" "$succeeded" "$label"
  cmp -s "$T/list-a" "$T/list-b" || fail "$label: the two machines list different messages"
}

# Postings that reported success per second over the posting processes' own
# wall time: the first posting's start to the last posting's end.
rate_of() {
  cat "$@" | awk '
    { split($3, s, "="); split($4, e, "=")
      if (first == "" || s[2] < first) first = s[2]
      if (e[2] > last) last = e[2] }
    / rc=0 / { ok++ }
    END { printf "%.1f\n", (last > first ? ok / (last - first) : 0) }'
}

# Sums up the posting logs: postings/s over the posting processes' wall
# time, lock waits, the longest posting.
summarize() {
  local label=$1
  shift
  cat "$@" | awk -v label="$label" '
    { n++
      split($3, s, "="); split($4, e, "=")
      if (first == "" || s[2] < first) first = s[2]
      if (e[2] > last) last = e[2] }
    / rc=0 / { ok++ }
    / rc=[1-9]/ { bad++ }
    match($0, /lock-waits [0-9]+, waited [0-9]+ ms, took [0-9]+ ms/) {
      split(substr($0, RSTART, RLENGTH), f, /[ ,]+/)
      waits += f[2]; if (f[2] > 0) waited++; wms += f[4]
      if (f[7] > longest) longest = f[7]
      if (f[4] > longest_wait) longest_wait = f[4]
    }
    END {
      secs = last - first
      printf "%s: %d postings, %d reported success, %d failed, %.1f s, %.1f postings/s\n",
        label, n, ok, bad, secs, (secs > 0 ? ok / secs : 0)
      printf "%s: %d postings waited for a lock (%d waits, %d ms in all, the longest %d ms); the longest posting %d ms\n",
        label, waited, waits, wms, longest_wait, longest
    }'
}

# Where a posting part runs: on the volume through the two machines, or in
# one local folder with both "machines" on this one.
where=volume
[ "$local_only" = 1 ] && where=local
machine_dir() { if [ "$where" = local ]; then echo "$T/local"; else echo "$T/mnt-$1"; fi; }
run_in() { local m=$1; shift; if [ "$where" = local ]; then "$@"; else in_ns "${ns_of[$m]}" "$@"; fi; }

# One posting part: a fresh host, the posting loops and the doors of both
# machines at once, then the checks from both machines.
posting_run() {
  local r=$1 host=host-$where$1
  local label="run $r ($where)"
  "$zunkmb" init "$(machine_dir a)/$host" --nodes 8 >/dev/null
  local base_a base_b
  base_a=$(machine_dir a)/$host/BBS/MAIL/MAIL
  base_b=$(machine_dir b)/$host/BBS/MAIL/MAIL
  r=$where$r
  mkdir -p "$T/logs$r"
  local pids=()
  for m in a b; do
    local base=$base_a
    [ $m = b ] && base=$base_b
    for p in $(seq 1 "$posters"); do
      local who=P${m^^}$p
      run_in "$m" bash "$T/poster.sh" "$zunkmb" "$base" "$who" 1 "$posts" "$T/logs$r/$who.log" &
      pids+=($!)
    done
  done
  # The doors: each in a node folder of its own on the volume, all saving at once.
  local door_pids=()
  for m in a b; do
    for k in $(seq 1 "$doors"); do
      local name=Door${m^^}$k node
      node=$(machine_dir "$m")/$host/NODE${m^^}$k
      mkdir -p "$node"
      run_in "$m" env ZUNK_DRIVE_C="$(machine_dir "$m")/$host" SLBBS='C:\BBS' \
        python3 "$T/door.py" "$zunk" "$node" "$name" "$T/logs$r/ready-$name" "$T/logs$r/go" 3 \
        "$T/logs$r/door-$name" &
      door_pids+=($!)
    done
  done
  for _ in $(seq 1 600); do
    [ "$(ls "$T/logs$r"/ready-* 2>/dev/null | wc -l)" -ge $((2 * doors)) ] && break
    sleep 0.05
  done
  touch "$T/logs$r/go"
  for p in "${pids[@]}" "${door_pids[@]}"; do wait "$p" || true; done
  summarize "$label" "$T/logs$r"/P*.log

  # What reported success: the postings with exit code 0, the doors that saved.
  awk '/ rc=0 / { print $1 }' "$T/logs$r"/P*.log >"$T/succeeded$r"
  for f in "$T/logs$r"/door-*; do
    case $f in *.screen|*'door-*') continue ;; esac
    local name=${f##*/door-}
    if grep -q '^saved' "$f"; then echo "DOOR:$name" >>"$T/succeeded$r"; else fail "$label: door $name: $(cat "$f")"; fi
  done
  local want=$((2 * posters * posts + 2 * doors))
  [ "$(wc -l <"$T/succeeded$r")" -eq "$want" ] ||
    fail "$label: $(wc -l <"$T/succeeded$r") of $want postings reported success"
  grep -h ' rc=[1-9]' "$T/logs$r"/P*.log | head -3 | sed 's/^/  failed: /' || true
  check_both_views "$base_a" "$base_b" "$T/succeeded$r" "$label"
  # No temporary file: nothing but the host's files, the base's three files,
  # its journal's file (which check has found empty) and the sysop's logs.
  for m in a b; do
    local left
    left=$(find "$(machine_dir "$m")/$host" -type f ! -name '*.SL2' ! -name 'MAIL.HDR' \
           ! -name 'MAIL.MSG' ! -name 'MAIL.MBR' ! -name 'MAIL.JNL' ! -name 'zunk.log' | head -5 || true)
    [ -z "$left" ] || fail "$label: files left behind, seen from machine $m: $left"
  done
}

# The floor of run r on the volume: as many loops on each machine as there
# are posting processes, each making as many floor postings into a base of
# its own run's size (made by init, so that the files exist with their
# lengths) as a process makes postings.
floor_run() {
  local r=$1 host=floor$1
  "$zunkmb" init "$T/mnt-a/$host" --nodes 8 >/dev/null
  mkdir -p "$T/floor$r"
  local pids=()
  for m in a b; do
    for p in $(seq 1 "$posters"); do
      in_ns "${ns_of[$m]}" python3 "$T/floor.py" "$T/mnt-$m/$host/BBS/MAIL/MAIL" "$posts" \
        "$T/floor$r/$m$p.log" &
      pids+=($!)
    done
  done
  local failed=0
  for p in "${pids[@]}"; do wait "$p" || failed=1; done
  [ "$failed" = 0 ] || fail "run $r: a floor loop failed"
}

# The figures of run r side by side.
compare_run() {
  local r=$1 volume_rate local_rate floor_rate
  volume_rate=$(rate_of "$T/logsvolume$r"/P*.log)
  local_rate=$(rate_of "$T/logslocal$r"/P*.log)
  floor_rate=$(rate_of "$T/floor$r"/*.log)
  awk -v r="$r" -v v="$volume_rate" -v l="$local_rate" -v f="$floor_rate" 'BEGIN {
    printf "run %s: %.1f postings/s on the volume: %.2f of the local folder (%.1f/s), %.2f of the floor on the volume (%.1f/s)\n",
      r, v, (l > 0 ? v / l : 0), l, (f > 0 ? v / f : 0), f }'
  [ -n "$other_bin" ] || return 0
  awk -v r="$r" -v v="$volume_rate" -v o="$(rate_of "$T/logsother$r"/P*.log)" -v f="$floor_rate" -v b="$other_bin" 'BEGIN {
    printf "run %s: %.1f postings/s on the volume with %s: %.2f of the floor; this build makes %.2f times that\n",
      r, o, b, (f > 0 ? o / f : 0), (o > 0 ? v / o : 0) }'
}

# The journal run, at each kill point w (a posting killed by strace's SIGKILL
# just before its w-th write, each w after its journal's own write: the base
# half-written or whole, the journal still marking it pending):
#   1. machine a's posting is killed; b's repair rolls it back and b posts;
#      straight after, within the time a client's caches keep a small file,
#      a's check must pass and a's next posting go in (a's caches still hold
#      its own journal as pending);
#   2. then b's posting is killed, and at once a's next posting must roll it
#      back and go in, and b's check pass (a's caches hold the journal as
#      dropped, from its posting just before).
journal_run() {
  local host=journal label="journal run"
  "$zunkmb" init "$T/mnt-a/$host" --nodes 8 >/dev/null
  local -A base=([a]=$T/mnt-a/$host/BBS/MAIL/MAIL [b]=$T/mnt-b/$host/BBS/MAIL/MAIL)
  local logs=$T/journal out
  mkdir -p "$logs"
  on() { local m=$1; shift; in_ns "${ns_of[$m]}" "$@"; }
  post_on() { on "$1" bash "$T/poster.sh" "$zunkmb" "${base[$1]}" "$2" "$3" 1 "$logs/$2.log"; }
  posted() {
    grep -q "^$2-$3 rc=0 " "$logs/$2.log" ||
      fail "$label: the posting on machine $1 after the kill at write $3: $(grep "^$2-$3 " "$logs/$2.log")"
  }
  killed_on() {
    local m=$1 who=$2 w=$3
    on "$m" bash "$T/poster.sh" "$logs/killed-at-$w.sh" "${base[$m]}" "$who" "$w" 1 "$logs/$who.log"
    grep -q "^$who-$w rc=137 " "$logs/$who.log" ||
      fail "$label: the posting on machine $m to be killed at write $w was not: $(grep "^$who-$w " "$logs/$who.log")"
  }
  checked_on() {
    out=$(on "$1" "$zunkmb" check "${base[$1]}" 2>&1) ||
      fail "$label: check on machine $1 ($2, kill at write $3): $(tr '\n' '|' <<<"$out")"
  }
  # A first posting makes the journal's file, as on any base in use.
  post_on a JA 1
  for w in $journal_kills; do
    printf '#!/bin/sh\nexec strace -qq -o /dev/null -e trace=pwrite64 -e inject=pwrite64:signal=KILL:when=%s "%s" "$@"\n' \
      "$w" "$zunkmb" >"$logs/killed-at-$w.sh"
    chmod +x "$logs/killed-at-$w.sh"
    killed_on a KA "$w"
    out=$(on b "$zunkmb" repair "${base[b]}" 2>&1) ||
      fail "$label: repair on machine b after the kill at write $w: $(tr '\n' '|' <<<"$out")"
    grep -q "rolled back" <<<"$out" ||
      fail "$label: repair on machine b rolled nothing back after the kill at write $w: $(tr '\n' '|' <<<"$out")"
    post_on b JB "$w"
    checked_on a "after b's repair and posting" "$w"
    post_on a JA "$w"
    posted b JB "$w"
    posted a JA "$w"
    killed_on b KB "$w"
    post_on a JC "$w"
    checked_on b "after a's posting over b's killed one" "$w"
    posted a JC "$w"
  done
  awk '/ rc=0 / { print $1 }' "$logs"/J[ABC].log >"$T/succeeded-journal"
  say "$label: $(wc -l <"$T/succeeded-journal") postings reported success around $((2 * $(wc -w <<<"$journal_kills"))) killed in their commit"
  check_both_views "${base[a]}" "${base[b]}" "$T/succeeded-journal" "$label"
}

# The fault run: machine a's link goes down while both machines post, for
# longer than the lock time-out, and comes back. Machine a posts alone until
# the cut, so that one of its postings holds the locks when its link goes.
fault_run() {
  local r=$1 host=fault$1 label="fault run $1"
  "$zunkmb" init "$T/mnt-a/$host" --nodes 8 >/dev/null
  local base_a=$T/mnt-a/$host/BBS/MAIL/MAIL base_b=$T/mnt-b/$host/BBS/MAIL/MAIL
  mkdir -p "$T/fault$r"
  # A door on machine a, in a node folder on that machine's own disk (the
  # spool and the door's temporary file there), the host's files on the
  # volume: typed before the cut, it saves in the middle of it. Its text
  # must end in the base or in its spool, never nowhere.
  local door=DoorF$r node=$T/fault$r/node-a
  mkdir -p "$node"
  in_ns "${ns_of[a]}" env ZUNK_DRIVE_C="$T/mnt-a/$host" SLBBS='C:\BBS' \
    python3 "$T/door.py" "$zunk" "$node" "$door" "$T/fault$r/ready" "$T/fault$r/go" 3 "$T/fault$r/door" &
  local door_pid=$!
  for _ in $(seq 1 600); do
    [ -e "$T/fault$r/ready" ] && break
    sleep 0.05
  done
  local pids=()
  for m in a b; do
    local base=$base_a
    [ $m = b ] && base=$base_b
    if [ $m = b ]; then
      # Machine a's loops well under way: machine b joins, and a is cut off.
      for _ in $(seq 1 400); do
        [ "$(cat "$T"/fault$r/F*.log 2>/dev/null | wc -l)" -ge 8 ] && break
        sleep 0.05
      done
    fi
    for p in 1 2; do
      local who=F${m^^}$p
      in_ns "${ns_of[$m]}" bash "$T/poster.sh" "$zunkmb" "$base" "$who" 1 "$fault_posts" \
        "$T/fault$r/$who.log" &
      pids+=($!)
    done
  done
  local cut=$EPOCHREALTIME
  ip -n "${ns_of[a]}" link set "${tag}a" down
  say "$label: machine a cut off at $cut for $cut_seconds s"
  # The door saves once the client may have given the server up.
  sleep "$door_save_after"
  touch "$T/fault$r/go"
  sleep $((cut_seconds - door_save_after))
  ip -n "${ns_of[a]}" link set "${tag}a" up
  local back=$EPOCHREALTIME
  say "$label: machine a back at $back"
  for p in "${pids[@]}"; do wait "$p" || true; done
  wait "$door_pid" || true

  # Posting by posting, in the order they started, with the cut marked.
  echo "$label, posting by posting (t in s from the cut; rc 0 = reported success):"
  sort -t= -k3,3n "$T"/fault$r/F*.log | awk -v cut="$cut" -v back="$back" '
    { split($3, s, "="); split($4, e, "="); t0 = s[2] - cut; t1 = e[2] - cut
      line = $0; sub(/^[^|]*end=[0-9.]+ ?/, "", line)
      if (t1 > -1 && t0 < back - cut + 2 || $2 != "rc=0")
        printf "  %-8s %s  %7.2f .. %7.2f  %s\n", $1, $2, t0, t1, line }'
  awk '/ rc=0 / { print $1 }' "$T"/fault$r/F*.log >"$T/succeeded-fault$r"
  summarize "$label" "$T"/fault$r/F*.log | sed 's/, [0-9.]* s, [0-9.]* postings\/s//'
  # The next opener on each machine: one more posting each, which also
  # finishes whatever a cut-off posting left behind. A posting must succeed
  # only once its machine's mount answers again, as a sysop would wait for:
  # the client finds the server again only at its next reconnection try, a
  # few seconds after the link is back, and until then it refuses every
  # call at once (the loops may have ended in that time).
  local answer
  for m in b a; do
    local base=$base_a
    [ $m = b ] && base=$base_b
    if ! answer=$(in_ns "${ns_of[$m]}" python3 "$T/answers.py" "$base.HDR" "$reconnect_seconds"); then
      fail "$label: machine $m's mount did not answer within $reconnect_seconds s after the loops: $answer"
      return
    fi
    say "$label: machine $m's mount answered after $answer s of asking, $(awk -v t="$EPOCHREALTIME" -v b="$back" 'BEGIN { printf "%.2f", t - b }') s after the link came back"
    in_ns "${ns_of[$m]}" bash "$T/poster.sh" "$zunkmb" "$base" "AFTER${m^^}" 1 1 "$T/fault$r/after-$m.log"
    grep -q ' rc=0 ' "$T/fault$r/after-$m.log" || fail "$label: the posting after the cut on machine $m: $(cat "$T/fault$r/after-$m.log")"
    awk '/ rc=0 / { print $1 }' "$T/fault$r/after-$m.log" >>"$T/succeeded-fault$r"
  done
  # The door's text: saved, or kept in its spool and posted from there now.
  local said kept
  said=$(cat "$T/fault$r/door" 2>/dev/null || echo "no outcome")
  kept=$(find "$node/spool" -type f 2>/dev/null | wc -l)
  say "$label: the door that saved during the cut: $said; $kept file(s) in its spool"
  if [ "$said" = saved ]; then
    [ "$kept" -eq 0 ] || fail "$label: door $door saved and also kept its text in the spool"
    echo "DOOR:$door" >>"$T/succeeded-fault$r"
  elif [ "$kept" -eq 1 ]; then
    local out
    if out=$(in_ns "${ns_of[a]}" "$zunkmb" post-spool "$base_a" "$node/spool" 2>&1); then
      echo "DOOR:$door" >>"$T/succeeded-fault$r"
    else
      fail "$label: post-spool of door $door's text: $(tr '\n' '|' <<<"$out")"
    fi
  else
    fail "$label: door $door ($said) kept $kept files in its spool; its text must be in the base or in one"
  fi
  check_both_views "$base_a" "$base_b" "$T/succeeded-fault$r" "$label"
}

mkdir -p "$T/local"
if [ "$local_only" = 1 ]; then
  say "one local folder ($(stat -f -c %T "$T/local")), $posters + $posters posting processes × $posts, $doors + $doors doors"
else
  make_network
  start_server
  mount_clients
  say "GlusterFS volume ($volume settings), two machines, $posters + $posters posting processes × $posts, $doors + $doors doors, ZUNK_NETWORK=${ZUNK_NETWORK:-auto}"
fi
if [ "$fault_only" = 1 ]; then
  for r in $(seq 1 "$runs"); do fault_run "$r"; done
  runs=0 fault=0
fi
for r in $(seq 1 "$runs"); do
  posting_run "$r"
  if [ "$local_only" = 0 ]; then
    if [ -n "$other_bin" ]; then
      saved=("$zunkmb" "$zunk")
      zunkmb=$other_bin/zunkmb zunk=$other_bin/zunk
      where=other posting_run "$r"
      zunkmb=${saved[0]} zunk=${saved[1]}
    fi
    where=local posting_run "$r"
    floor_run "$r"
    compare_run "$r"
  fi
done
if [ "$local_only" = 0 ] && [ "$fault_only" = 0 ]; then journal_run; fi
if [ "$fault" = 1 ]; then fault_run 1; fi

if [ "$failures" -gt 0 ]; then
  say "$failures failures"
  exit 1
fi
say "all checks passed"

#!/usr/bin/env bash
# Builds the door and the base tool, makes a fresh demo host in demo/, runs
# the door in this terminal as a caller of that host (colour mode, the brag
# line on, feedback to SYSOP) and, once the door ends, shows what it posted.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# Only the two programs it runs, not the tests and benchmarks.
./scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
echo "demo: building build/zunk and build/zunkmb"
ninja -C build zunk zunkmb >/dev/null

rm -rf demo
made=$(build/zunkmb init demo)
echo "$made"
# The export and cd lines of zunkmb init are shell words, quoted as needed.
eval "$(printf '%s\n' "$made" | sed -n 's/^  export /export /p')"
eval "hostdir=$(printf '%s\n' "$made" | sed -n 's/^  cd //p')"
base=$(printf '%s\n' "$made" | sed -n 's/^The MAIL base: //p')
echo
echo "Starting the door for the caller Demo_Caller; answer Y, type a few lines,"
echo "then * alone on a line (or ESC and S) to save."
read -r -p "Press Enter to begin. " _ || true

# A terminal of today speaks UTF-8; a BBS caller's would want code page 437
# (ZUNK_CHARSET=cp437 to see that).
export ZUNK_CHARSET="${ZUNK_CHARSET:-utf8}"
status=0
(cd "$hostdir" && "$root/build/zunk" Demo_Caller C 10 0 Y SYSOP 99) || status=$?
echo
echo "The door ended with exit code $status."
echo
echo "== build/zunkmb list $base"
list=$(build/zunkmb list "$base")
echo "$list"
last=$(printf '%s\n' "$list" | awk 'NR > 1 && $1 ~ /^[0-9]+$/ && $2 !~ /^messages?$/ { n = $1 } END { print n }')
if [ -n "$last" ]; then
  echo
  echo "== build/zunkmb read $base $last --header"
  build/zunkmb read "$base" "$last" --header
fi

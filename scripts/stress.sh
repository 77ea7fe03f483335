#!/usr/bin/env bash
# Nodes at once, at length: WORKERS workers (default 8) each run POSTS
# postings (default 200) into one multinode base, one zunkmb process per
# posting; then the base is checked, every number counted, and the lock waits
# summed up from the postings' own statistics.
set -euo pipefail
cd "$(dirname "$0")/.."
workers=${WORKERS:-8}
posts=${POSTS:-200}
./scripts/build.sh build

dir=$(mktemp -d /tmp/zunk-stress-XXXXXX)
trap 'rm -rf "$dir"' EXIT
build/zunkmb init "$dir/host" --nodes "$workers" >/dev/null
base="$dir/host/BBS/MAIL/MAIL"

echo "$workers workers x $posts postings into $base"
start=$(date +%s.%N)
for w in $(seq 1 "$workers"); do
  (
    for i in $(seq 1 "$posts"); do
      printf 'Posting %d of worker %d.\nA second line, to make two lines of text.\n' "$i" "$w" |
        build/zunkmb post "$base" --from "Worker $w" --to SYSOP --subject "Stress $w/$i" --stats ||
        echo "FAILED posting $i of worker $w"
    done >"$dir/worker$w.log" 2>&1
  ) &
done
wait
end=$(date +%s.%N)

cat "$dir"/worker*.log | awk -v start="$start" -v end="$end" -v all=$((workers * posts)) '
  /^stats: lock-waits/ {
    n++; waits = $3 + 0; ms = $5 + 0
    if (waits > 0) { waited++; total_ms += ms; if (ms > max_ms) max_ms = ms }
    took += $8; if ($8 + 0 > max_took) max_took = $8 + 0
    held += $11
  }
  /^FAILED/ { failed++ }
  END {
    secs = end - start
    printf "postings: %d of %d reported, %d failed, %.1f s in all, %.1f postings/s\n", n, all, failed, secs, n / secs
    printf "had to wait for a lock: %d (%.1f %%), %d ms of waiting in all, the longest %d ms\n",
      waited, n ? 100 * waited / n : 0, total_ms, max_ms
    printf "waits begun while holding the .HDR lock: %d\n", held
    printf "time of one posting process, waits included: mean %.1f ms, the longest %d ms\n", n ? took / n : 0, max_took
  }'

echo "== zunkmb check"
build/zunkmb check "$base"
numbers=$(build/zunkmb list "$base" | awk 'NR > 1 && $1 ~ /^[0-9]+$/ && $2 !~ /^messages?$/ { print $1 }')
count=$(printf '%s\n' "$numbers" | grep -c . || true)
expected=$(seq 1 $((workers * posts)))
if [ "$numbers" = "$expected" ]; then
  echo "all $count messages are there, numbered 1 to $((workers * posts))"
else
  echo "MISMATCH: $count messages listed, expected 1 to $((workers * posts))"
  exit 1
fi

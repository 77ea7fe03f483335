#!/usr/bin/env bash
# The fuzz targets of fuzz/, built with clang++ and libFuzzer into build-fuzz/.
#
#   scripts/fuzz.sh smoke [SECONDS]     each target for SECONDS (default 12)
#   scripts/fuzz.sh run TARGET SECONDS [JOBS]
#                                       one target at length, JOBS processes
#                                       (default 4) sharing one corpus
#   scripts/fuzz.sh corpus              remakes the seeds of fuzz/corpus/
#
# The corpus of a long run grows in build-fuzz/corpus/TARGET (the seeds of
# fuzz/corpus/TARGET are read too); crashes, time-outs and leaks land in
# build-fuzz/findings/TARGET. Keep each reproducer in fuzz/regressions/TARGET/:
# tests/fuzz replays it in every build of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
targets="encode keys base_check base_post config subboard cmdline import kept"

# clang and its fuzzer runtime, only when missing.
need=()
for p in clang libclang-rt-14-dev cmake ninja-build; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "installing: ${need[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 update -qq >/dev/null
  # One line per package set up, so that a long install shows progress.
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y "${need[@]}" |
    sed -un 's/^Setting up \([^ ]*\) .*/  set up \1/p'
fi

cmake -S . -B build-fuzz -G Ninja -DZUNK_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build-fuzz >/dev/null

# What each target's input may be at most, and what one input may take.
max_len() {
  case "$1" in
    encode) echo 300 ;;
    keys) echo 4096 ;;
    cmdline) echo 8192 ;;
    *) echo 65536 ;;
  esac
}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

run_one() {   # target seconds jobs [extra libFuzzer flags]
  local t=$1 secs=$2 jobs=$3
  shift 3
  mkdir -p "build-fuzz/corpus/$t" "build-fuzz/findings/$t"
  local flags=(-max_total_time="$secs" -max_len="$(max_len "$t")" -timeout=10 -rss_limit_mb=2048
    -artifact_prefix="build-fuzz/findings/$t/" -print_final_stats=1 "$@")
  if [ "$jobs" -gt 1 ]; then
    flags+=(-jobs="$jobs" -workers="$jobs")
  fi
  (cd . && "build-fuzz/fuzz_$t" "${flags[@]}" "build-fuzz/corpus/$t" "fuzz/corpus/$t")
}

case "${1:-smoke}" in
  smoke)
    secs=${2:-12}
    for t in $targets; do
      echo "== fuzz_$t for ${secs}s"
      log=$(mktemp)
      if ! run_one "$t" "$secs" 1 >"$log" 2>&1; then
        tail -n 60 "$log"
        rm -f "$log"
        echo "fuzz_$t found a fault (see build-fuzz/findings/$t)"
        exit 1
      fi
      grep -E "^stat::number_of_executed_units|^#[0-9]+.*DONE" "$log" | tail -n 2 || true
      rm -f "$log"
    done
    ;;
  run)
    [ $# -ge 3 ] || { echo "usage: scripts/fuzz.sh run TARGET SECONDS [JOBS]" >&2; exit 64; }
    run_one "$2" "$3" "${4:-4}"
    ;;
  corpus)
    build-fuzz/fuzz_corpus fuzz/corpus
    ;;
  *)
    echo "usage: scripts/fuzz.sh smoke [SECONDS] | run TARGET SECONDS [JOBS] | corpus" >&2
    exit 64
    ;;
esac

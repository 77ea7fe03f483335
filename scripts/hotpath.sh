#!/usr/bin/env bash
# Writes tools/zunkmb-hotpath.ld: the functions one `zunkmb post` runs, in
# the order the linker is to put them first in the program's code. A process
# maps the code it touches from the page cache a few pages around each touch;
# with the posting's code side by side, a posting process maps and unmaps a
# fraction of the pages it would otherwise. The list is what a posting runs
# as profiled (valgrind's callgrind) by the build given, C library members
# named by their archive; a function renamed since simply goes back to its
# place among the others. Run it again after larger changes of the posting's
# code: ./scripts/hotpath.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-rel}"
zunkmb="$build/zunkmb"
[ -x "$zunkmb" ] || { echo "no $zunkmb: build it first (RelWithDebInfo)" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 2; }
libc="$(gcc -print-file-name=libc.a)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
"$zunkmb" init "$scratch" >/dev/null
base="$(find "$scratch" -iname 'MAIL.HDR' | sed 's/\.HDR$//')"
for i in $(seq 20); do echo "line $i of a feedback message, a few words to fill it out"; done >"$scratch/text"
post() { ZUNK_LOG=off "$@" post "$base" --from Profile --to SYSOP --subject Layout <"$scratch/text" >/dev/null; }
# Profiled: the second posting into the small base (the journal's file is
# there then, as for every posting after a base's first), and one into a
# base of 1,000 messages, each of a minute of its own.
post "$zunkmb"
post valgrind --tool=callgrind --demangle=no --callgrind-out-file="$scratch/profile1" "$zunkmb" 2>/dev/null
python3 -c '
import json
for i in range(1, 1001):
    print(json.dumps({"date": "2025-01-%02d" % (1 + i // 1440), "time": "%02d:%02d" % (i // 60 % 24, i % 60),
                      "from": "U%d" % i, "to": "SYSOP", "subject": "s%d" % i,
                      "text": ["line %d of message %d, some words here" % (j, i) for j in range(20)]}))' >"$scratch/import"
ZUNK_LOG=off "$zunkmb" import "$base" <"$scratch/import" >/dev/null
post valgrind --tool=callgrind --demangle=no --callgrind-out-file="$scratch/profile2" "$zunkmb" 2>/dev/null
for profile in "$scratch/profile1" "$scratch/profile2"; do
  callgrind_annotate --auto=no --threshold=100 "$profile" 2>/dev/null |
    sed -nE 's/^ *[0-9,]+ \([^)]*\) +(.*)$/\1/p' | sed -E 's/ \[[^]]*\]$//; s/^[^:]*://; s/^ +//' |
    grep -v '^PROGRAM TOTALS$'
done >"$scratch/functions"
# "…/libc.a:member.o:address type symbol": the member and the symbol.
nm -A --defined-only "$libc" 2>/dev/null | awk '{n = split($1, p, ":"); if (n >= 3) print p[n - 1], $NF}' >"$scratch/members"
python3 - "$scratch/functions" "$scratch/members" >tools/zunkmb-hotpath.ld <<'PY'
import re
import sys

functions = [line.strip().split("'")[0] for line in open(sys.argv[1]) if line.strip()]
member_of = {}
for line in open(sys.argv[2]):
    parts = line.split()
    if len(parts) == 2:
        member_of.setdefault(parts[1], parts[0])
ours, members = [], []
for f in functions:
    if f.startswith("_Z"):
        if f not in ours:
            ours.append(f)
    elif f in member_of:
        # Every variant of a string function the C library picks by the
        # processor at start: the profile ran on valgrind's.
        m = re.sub(r"-(sse2|sse4_?2?|ssse3|avx2?|avx512|evex512|evex|rtm|erms)(?=[-.])", "-*", member_of[f])
        m = re.sub(r"(-\*)+", "-*", m)
        if m not in members:
            members.append(m)
print("/* What one zunkmb post runs, placed first in the program's code; written by")
print("   scripts/hotpath.sh, which says why. */")
# In name order, so that writing the list again shows only what changed.
ours.sort()
members.sort()
print("SECTIONS")
print("{")
print("  .text.hotpath :")
print("  {")
for f in ours:
    print("    *(.text.%s)" % f)
for m in members:
    print("    *libc.a:%s(.text .text.*)" % m)
print("  }")
print("}")
print("INSERT BEFORE .text;")
PY
echo "tools/zunkmb-hotpath.ld: $(grep -c '^    \*' tools/zunkmb-hotpath.ld) entries"

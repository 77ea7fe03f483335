#!/usr/bin/env bash
# The package of a build, installed into a scratch root: the files are where
# the guide says, lintian finds nothing unexplained, both programs run from
# their installed paths, and the guide's first-ten-minutes steps, run as the
# guide writes them (paths moved into the scratch folder), end in a saved
# feedback that the log and the mailbox show.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d /tmp/zunk-package-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# Every run of the door here logs into the scratch folder, never where the
# test was started.
export ZUNK_LOG="$scratch/runs.log"

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >/dev/null
deb=$(ls "$scratch"/out/*.deb)
[ "$(dpkg-deb -f "$deb" Package)" = zunk ] || fail "package name"
version=$(dpkg-deb -f "$deb" Version)
[ "$version" = "4.95~beta" ] || fail "package version $version"
[ "$(dpkg-deb -f "$deb" Depends)" = adduser ] || fail "Depends: $(dpkg-deb -f "$deb" Depends)"
# A real description: the summary and more than one paragraph below it.
[ "$(dpkg-deb -f "$deb" Description | wc -l)" -ge 8 ] || fail "description: $(dpkg-deb -f "$deb" Description)"

# lintian: no error and no warning, apart from those the package's
# overrides name with their reason. Only for the programs as they ship,
# linked statically: a sanitizer build's need the shared runtime, which no
# package of theirs declares.
# (Output is taken whole before it is searched: with pipefail, a grep -q
# that stops reading early would fail the pipeline.)
headers=$(readelf -l "$build/zunk")
if command -v lintian >/dev/null && [[ "$headers" != *INTERP* ]]; then
  findings=$(lintian --no-tag-display-limit "$deb" 2>&1 | grep -E '^[EW]: ' || true)
  [ -z "$findings" ] || fail "lintian: $findings"
fi

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/zunk usr/bin/zunkmb usr/share/man/man1/zunk.1.gz usr/share/man/man1/zunkmb.1.gz \
         usr/share/doc/zunk/ZUNK.DOC usr/share/doc/zunk/sysop-guide.md usr/share/doc/zunk/copyright \
         usr/share/doc/zunk/changelog.gz usr/share/zunk/install-xtrn.ini etc/logrotate.d/zunk; do
  [ -f "$root/$f" ] || fail "$f not installed"
done
for f in synchronet-zunk.sh enigma-zunk.sh mystic-zunk.sh envy-zunk.sh grant-access; do
  [ -x "$root/usr/lib/zunk/$f" ] || fail "usr/lib/zunk/$f not installed as a program"
done
[ ! -e "$root/usr/share/doc/zunk/hosts" ] || fail "wrappers still under doc"
cmp -s "$root/usr/share/doc/zunk/ZUNK.DOC" "$root/usr/share/doc/zunk/sysop-guide.md" || fail "ZUNK.DOC"
[ "$(zcat "$root/usr/share/man/man1/zunk.1.gz" | head -n 1 | cut -c1-3)" = ".TH" ] || fail "zunk.1.gz is not a manual page"
# The maintainer scripts: the group and both folders, made once.
dpkg-deb -e "$deb" "$scratch/control"
grep -q 'addgroup --system zunk' "$scratch/control/postinst" || fail "postinst makes no group"
for folder in /var/log/zunk /var/spool/zunk; do
  grep -q "$folder" "$scratch/control/postinst" || fail "postinst does not make $folder"
done
grep -qx '/etc/logrotate.d/zunk' "$scratch/control/conffiles" || fail "logrotate file not a conffile"

# The quick help from the installed door, its one Enter given; nothing on
# standard error, exit code 0. --help and --version: plain text, exit 0.
help=$(printf '\r' | "$root/usr/bin/zunk" '?' 2>"$scratch/err") || fail "zunk ? exit code $?"
[ ! -s "$scratch/err" ] || fail "zunk ? wrote to standard error"
case "$help" in *"ZUNK Quick Help"*"EXAMPLE:"*"Set-up and operation of ZUNK!"*) ;;
  *) fail "zunk ? showed: $help" ;; esac
[ "$("$root/usr/bin/zunk" --version)" = "zunk (ZUNK) v.4.95 Beta" ] || fail "zunk --version"
usage=$("$root/usr/bin/zunk" --help) || fail "zunk --help exit code $?"
for placeholder in '%f' '{dropFilePath}' envy-zunk.sh; do
  [[ "$usage" == *"$placeholder"* ]] || fail "zunk --help does not name $placeholder: $usage"
done

out=$("$root/usr/bin/zunkmb" --version) || fail "zunkmb --version exit code $?"
[ "$out" = "zunkmb (ZUNK) v.4.95 Beta" ] || fail "zunkmb --version said: $out"

# The guide's first ten minutes. The indented command lines of that part of
# the guide are run one by one, with the guide's folders moved into the
# scratch folder, the installed files taken from the scratch root, and the
# two steps a test cannot take on the system it runs on left to the test:
# the package's installation (done above, by dpkg-deb -x) and the BBS user's
# joining the group (grant-access is run for the files alone, with the
# test's own group).
guide="$source_dir/docs/sysop-guide.md"
steps=$(awk '/^### The first ten minutes/ {on = 1; next} /^### |^---/ {on = 0} on' "$guide" |
        sed -n 's/^        //p')
[ "$(printf '%s\n' "$steps" | wc -l)" -ge 5 ] || fail "the guide's first ten minutes: $steps"
host="$scratch/srv/bbs/zunk"
mkdir -p "$scratch/log" "$scratch/spool"
export ZUNK_HOST="$host/BBS" ZUNK_DRIVE_C="$host" ZUNK="$root/usr/bin/zunk"
export ZUNK_LOG="$scratch/log/zunk.log" ZUNK_SPOOL="$scratch/spool"
group=$(id -gn)
while IFS= read -r line; do
  [ -n "$line" ] || continue
  cmd=${line//\/srv\/bbs\/zunk/$host}
  cmd=${cmd//\/var\/log\/zunk\//$scratch/log/}
  cmd=${cmd//\/tmp\/door32.sys/$scratch/door32.sys}
  cmd=${cmd//\/usr\/lib\/zunk\//$root/usr/lib/zunk/}
  cmd=${cmd/sudo -u bbs /}
  cmd=${cmd/sudo /}
  case "$cmd" in
    zunkmb\ *) cmd="$root/usr/bin/$cmd" ;;
    "$root"/usr/lib/zunk/grant-access\ *) cmd="${cmd% bbs}"; cmd="${cmd/grant-access /grant-access --group $group }" ;;
  esac
  echo "guide step: $line" >>"$scratch/steps.log"
  (cd "$scratch" && eval "$cmd") >>"$scratch/steps.log" 2>&1 || fail "the guide's step failed: $line ($(tail -n 3 "$scratch/steps.log"))"
done <<<"$steps"
grep -q 'outcome=saved message=1' "$scratch/log/zunk.log" || fail "log: $(cat "$scratch/log/zunk.log")"
grep -q 'caller="Try Out"' "$scratch/log/zunk.log" || fail "the real name is not the sender: $(cat "$scratch/log/zunk.log")"
grep -q 'Try Out' "$scratch/steps.log" || fail "the mailbox shows no message from Try Out"
[ "$(stat -c %G "$host/BBS/MAIL/MAIL.HDR")" = "$group" ] || fail "grant-access left the base's group"
[ -n "$(find "$host" -type d ! -perm -g+ws)" ] && fail "grant-access left a folder without g+ws"
text=$("$root/usr/bin/zunkmb" read "$host/BBS/MAIL/MAIL" 1)
[ "${text%%$'\n'*}" = "It works." ] || fail "posted text: $text"

# cmake --install under a prefix of its own puts the same files there.
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for f in bin/zunk bin/zunkmb share/man/man1/zunk.1.gz share/man/man1/zunkmb.1.gz share/doc/zunk/ZUNK.DOC \
         lib/zunk/enigma-zunk.sh share/zunk/install-xtrn.ini; do
  [ -f "$scratch/prefix/$f" ] || fail "cmake --install: $f missing"
done
[ "$("$scratch/prefix/bin/zunkmb" --version)" = "zunkmb (ZUNK) v.4.95 Beta" ] || fail "installed under the prefix"
echo "package $deb installs and runs"

#!/usr/bin/env bash
# The package of a build, installed into a scratch root: the files are where
# the guide says, and both programs run from their installed paths.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d /tmp/zunk-package-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >/dev/null
deb=$(ls "$scratch"/out/*.deb)
[ "$(dpkg-deb -f "$deb" Package)" = zunk ] || fail "package name"
version=$(dpkg-deb -f "$deb" Version)
[ "$version" = "4.95~beta" ] || fail "package version $version"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/zunk usr/bin/zunkmb usr/share/man/man1/zunk.1 usr/share/man/man1/zunkmb.1 \
         usr/share/doc/zunk/ZUNK.DOC usr/share/doc/zunk/sysop-guide.md \
         usr/share/doc/zunk/hosts/enigma-zunk.sh usr/share/doc/zunk/hosts/synchronet-zunk.sh \
         usr/share/doc/zunk/hosts/mystic-zunk.sh; do
  [ -f "$root/$f" ] || fail "$f not installed"
done
[ -x "$root/usr/share/doc/zunk/hosts/synchronet-zunk.sh" ] || fail "wrapper not executable"
cmp -s "$root/usr/share/doc/zunk/ZUNK.DOC" "$root/usr/share/doc/zunk/sysop-guide.md" || fail "ZUNK.DOC"

# The quick help from the installed door, its one Enter given; nothing on
# standard error, exit code 0.
help=$(printf '\r' | "$root/usr/bin/zunk" '?' 2>"$scratch/err") || fail "zunk ? exit code $?"
[ ! -s "$scratch/err" ] || fail "zunk ? wrote to standard error"
case "$help" in *"ZUNK Quick Help"*"EXAMPLE:"*"Set-up and operation of ZUNK!"*) ;;
  *) fail "zunk ? showed: $help" ;; esac

out=$("$root/usr/bin/zunkmb" --version) || fail "zunkmb --version exit code $?"
[ "$out" = "zunkmb (ZUNK) v.4.95 Beta" ] || fail "zunkmb --version said: $out"
# The same version as the door's own screens: its closing credit.
grep -aq "ZUNK v.4.95 Beta" "$root/usr/bin/zunk" || fail "the door's version differs"

# The installed tool makes a host and the installed door posts into it.
"$root/usr/bin/zunkmb" init "$scratch/host" >/dev/null
(cd "$scratch/host/BBS" && printf 'YInstalled and running.\r*\r' |
   ZUNK_DRIVE_C="$scratch/host" ZUNK_LOG="$scratch/zunk.log" "$root/usr/bin/zunk" Pkg_Tester C 10 0 N SYSOP >/dev/null)
grep -q 'outcome=saved message=1' "$scratch/zunk.log" || fail "log: $(cat "$scratch/zunk.log")"
"$root/usr/bin/zunkmb" read "$scratch/host/BBS/MAIL/MAIL" 1 | grep -q '^Installed and running.$' || fail "posted text"
# cmake --install under a prefix of its own puts the same files there.
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for f in bin/zunk bin/zunkmb share/man/man1/zunk.1 share/man/man1/zunkmb.1 share/doc/zunk/ZUNK.DOC \
         share/doc/zunk/hosts/enigma-zunk.sh; do
  [ -f "$scratch/prefix/$f" ] || fail "cmake --install: $f missing"
done
[ "$("$scratch/prefix/bin/zunkmb" --version)" = "zunkmb (ZUNK) v.4.95 Beta" ] || fail "installed under the prefix"
echo "package $deb installs and runs"

#!/usr/bin/env bash
# Builds the Debian package of the door and the tool into build-package/
# (a release build, the programs linked statically and stripped), shows
# lintian's findings on it and prints its path.
#   ZUNK_MAINTAINER="Name <address>" scripts/package.sh
# names the package's maintainer (default: the project's own address).
set -euo pipefail
cd "$(dirname "$0")/.."
maintainer=${ZUNK_MAINTAINER:-"zunk maintainers <zunk@example.org>"}
# -O2 as the other builds: GCC 12 at -O3 warns falsely (-Wrestrict) inside std::string.
./scripts/build.sh build-package -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
  -DZUNK_BENCH=OFF "-DZUNK_MAINTAINER=$maintainer"
rm -f build-package/*.deb
(cd build-package && cpack -G DEB >/dev/null)
deb=$(ls build-package/*.deb)
if command -v lintian >/dev/null; then
  echo "lintian $deb:" >&2
  lintian --info "$deb" >&2 || true
fi
echo "$deb"

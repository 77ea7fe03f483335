#!/usr/bin/env bash
# Builds the Debian package of the door and the tool into build-package/
# (a release build, the programs linked statically) and prints its path.
set -euo pipefail
cd "$(dirname "$0")/.."
# -O2 as the other builds: GCC 12 at -O3 warns falsely (-Wrestrict) inside std::string.
./scripts/build.sh build-package -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DZUNK_BENCH=OFF
(cd build-package && cpack -G DEB >/dev/null)
ls build-package/*.deb

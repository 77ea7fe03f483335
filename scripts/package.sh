#!/usr/bin/env bash
# Builds the Debian package of the door and the tool into build-package/
# (a release build, the programs linked statically) and prints its path.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh build-package -DCMAKE_BUILD_TYPE=Release -DZUNK_BENCH=OFF
(cd build-package && cpack -G DEB >/dev/null)
ls build-package/*.deb

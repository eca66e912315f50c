#!/usr/bin/env bash
# Everything up to a built tree: Debian packages, the cached dependency
# prefix, then the build. Each step is quick when already done.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ "$(id -u)" = 0 ]; then
    "$root/scripts/install-packages.sh"
else
    sudo "$root/scripts/install-packages.sh"
fi
"$root/scripts/build-deps.sh" >/dev/null
"$root/scripts/build.sh"

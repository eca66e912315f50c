#!/usr/bin/env bash
# Sets up and builds when needed, then runs every test under Wine through CTest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
"$root/scripts/prepare.sh"
source "$root/scripts/wine-session.sh"
ctest --test-dir "$build_dir" --output-on-failure -j "${JOBS:-$(nproc)}" "$@"

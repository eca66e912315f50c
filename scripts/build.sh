#!/usr/bin/env bash
# Configures (once) and builds the project into BUILD_DIR (default: build).
# Expects the packages and the dependency prefix of scripts/setup.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
prefix="$("$root/scripts/build-deps.sh" --print-prefix)"
if [ ! -f "$prefix/.complete" ]; then
    echo "dependency prefix missing; run scripts/setup.sh first" >&2
    exit 1
fi
# ccache, when installed, lets a second clone or work tree reuse compiled objects.
launcher=()
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$root")}"
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S "$root" -B "$build_dir" -G Ninja "${launcher[@]}" \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake" \
        -DZEMPA_DEPS_PREFIX="$prefix"
fi
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}"

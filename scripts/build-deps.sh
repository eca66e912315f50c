#!/usr/bin/env bash
# Builds the third-party libraries as static i686-w64-mingw32 libraries from
# Debian source packages into a prefix cached outside the clone.
#
# The prefix is keyed by a hash of this script and scripts/deps/, so a second
# run with the same recipe returns at once and a changed recipe builds anew.
# Progress goes to stderr; the prefix path is the last line of stdout.
#
#   build-deps.sh                 build (if needed), print the prefix
#   build-deps.sh --print-prefix  print the prefix without building
#
# ZEMPA_DEPS_CACHE overrides the cache root (default ~/.cache/zempa-deps).
# Needs root for apt-get; run scripts/install-packages.sh first.
set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
deps_dir=$script_dir/deps
cache_root=$(realpath -m "${ZEMPA_DEPS_CACHE:-$HOME/.cache/zempa-deps}")
triple=i686-w64-mingw32
cc=$triple-gcc-posix
cxx=$triple-g++-posix

# Source package versions (upstream orig tarballs are what gets built).
v_zlib='1:1.3.dfsg+really1.3.1-1'
v_zstd='1.5.7+dfsg-1'
v_xz='5.8.1-1+deb13u1'
v_curl='8.14.1-2+deb13u5'
v_fmt='10.1.1+ds1-4'
v_spdlog='1:1.15.2+ds-2'
v_abseil='20240722.0-4'
v_botan='3.7.1+dfsg-2'
v_zycore='1.5.2-1'
v_zydis='4.1.1-1'
v_json='3.11.3-2.1'
v_simpleini='4.22+dfsg-2'
v_gtest='1.16.0-1'
v_boost='1.74.0+ds1-21'   # binary package libboost1.74-dev (headers only)

botan_modules=(
    # hashes, MACs, KDFs
    sha2_32 sha2_64 sha3 shake blake2 hmac hkdf
    # ciphers and AEADs (XChaCha20 is part of chacha)
    aes camellia chacha gcm chacha20poly1305
    # public keys: PEM, X.509 SubjectPublicKeyInfo and PKCS#8 encodings live in pubkey
    pubkey pem ml_dsa dilithium dilithium_aes
    # randomness and encodings
    system_rng auto_rng hex base64
    # x86 fast paths, chosen at run time by CPUID (the AVX-512, VAES and
    # 64-bit BMI2 variants exist only for x86_64)
    aes_ni aes_vperm ghash_cpu ghash_vperm
    chacha_simd32 chacha_avx2 sha2_32_x86 sha2_32_bmi2
)

recipe_key() {
    (
        cd "$script_dir"
        sha256sum build-deps.sh
        if [ -d deps ]; then
            find deps -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum
        fi
    ) | sha256sum | cut -c1-16
}

prefix=$cache_root/$(recipe_key)

case "${1:-}" in
    --print-prefix) echo "$prefix"; exit 0 ;;
    -h|--help) sed -n '2,13p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    '') ;;
    *) echo "build-deps.sh: unknown argument '$1'" >&2; exit 2 ;;
esac

if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

# fd 3 stays on the terminal while a step's output goes to its log.
exec 3>&2
say() { echo "[deps] $*" >&3; }
die() { say "error: $*"; exit 1; }

for tool in "$cc" "$cxx" $triple-ar cmake ninja make python3 apt-get dpkg-deb flock patch; do
    command -v "$tool" >/dev/null || die "$tool not found (run scripts/install-packages.sh)"
done

mkdir -p "$cache_root/downloads"
downloads=$cache_root/downloads

# One build at a time per cache root; a run that waited may find the work done.
exec 9>"$cache_root/.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi
# Leftovers of failed or interrupted runs.
rm -rf "$cache_root"/.work-* "$downloads"/.fetch-*
if [ -e "$prefix" ]; then rm -rf "$prefix"; fi

work=$(mktemp -d "$cache_root/.work-XXXXXX")
stage=$work/prefix
src=$work/src
logs=$work/logs
mkdir -p "$stage" "$src" "$logs"
jobs=$(nproc)
# Keep the throwaway build paths out of __FILE__ strings in the libraries.
map_flag="-ffile-prefix-map=$work/="
versions_used=$work/versions.txt
: >"$versions_used"

# Keep the build independent of the caller's environment.
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS LIBS CC CXX MAKEFLAGS
export PKG_CONFIG_LIBDIR=$stage/lib/pkgconfig
export ZEMPA_DEPS_PREFIX=$stage   # read by deps/toolchain.cmake
export LC_ALL=C

# ---------------------------------------------------------------- fetching

upstream_of() { local v=${1#*:}; echo "${v%-*}"; }

# Picks $2 if the index lists it, else the newest listed version with the same
# upstream version (same orig tarball). $1 is a command printing the versions.
pick_version() {
    local list_cmd=$1 want=$2 have v best='' up
    have=$($list_cmd)
    if grep -qxF -- "$want" <<<"$have"; then echo "$want"; return 0; fi
    up=$(upstream_of "$want")
    while read -r v; do
        [ -n "$v" ] && [ "$(upstream_of "$v")" = "$up" ] || continue
        if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
    done <<<"$have"
    [ -n "$best" ] || return 1
    echo "$best"
}

src_versions_of() {
    apt-cache showsrc "$1" 2>/dev/null |
        awk -v p="$1" '/^Package: /{pk=$2} /^Version: /{if (pk == p) print $2}' | sort -u
}

# SHA-256 of file $3 in source package $1 version $2, from the archive index.
src_file_sha256() {
    apt-cache showsrc "$1" 2>/dev/null | awk -v p="$1" -v v="$2" -v f="$3" '
        /^Package: /{pk=$2} /^Version: /{ver=$2}
        /^Checksums-Sha256:/{inlist=1; next} /^[^ ]/{inlist=0}
        inlist && pk == p && ver == v && $3 == f {print $1; exit}'
}

find_orig() { # dir pkg upstream
    local f
    for f in "$1/$2_$3".orig.tar.{xz,gz,bz2}; do
        if [ -f "$f" ]; then echo "$f"; return 0; fi
    done
    return 1
}

# Prints the path of the orig tarball of source package $1 version $2,
# downloading it into the cache unless it is there already.
fetch_orig() {
    local pkg=$1 want=$2 up ver f tmp rc=0 sum expect
    up=$(upstream_of "$want")
    ver=$(pick_version "src_versions_of $pkg" "$want") ||
        die "$pkg: no source version with upstream $up in the archive index"
    [ "$ver" = "$want" ] || say "$pkg: $want is not in the archive index, using $ver"
    echo "$pkg $ver" >>"$versions_used"
    if f=$(find_orig "$downloads" "$pkg" "$up"); then echo "$f"; return 0; fi

    tmp=$(mktemp -d "$downloads/.fetch-XXXXXX")
    (cd "$tmp" && apt-get source --download-only -q "$pkg=$ver") >&2 || rc=$?
    # Some versions lack the .dsc or Debian tarball on the mirror: apt then
    # still fetches the orig tarball but exits 100. The orig tarball is all we use.
    f=$(find_orig "$tmp" "$pkg" "$up") || die "$pkg=$ver: orig tarball not downloaded (apt-get exit $rc)"
    expect=$(src_file_sha256 "$pkg" "$ver" "$(basename "$f")")
    sum=$(sha256sum "$f" | cut -d' ' -f1)
    [ -n "$expect" ] && [ "$sum" = "$expect" ] || die "$pkg=$ver: $(basename "$f") checksum mismatch"
    mv "$f" "$downloads/"
    rm -rf "$tmp"
    echo "$downloads/$(basename "$f")"
}

bin_versions_of() { apt-cache show "$1" 2>/dev/null | awk '/^Version: /{print $2}' | sort -u; }

fetch_deb() { # pkg version
    local pkg=$1 want=$2 ver f tmp
    ver=$(pick_version "bin_versions_of $pkg" "$want") || die "$pkg: no version like $want in the archive index"
    [ "$ver" = "$want" ] || say "$pkg: $want is not in the archive index, using $ver"
    echo "$pkg $ver" >>"$versions_used"
    for f in "$downloads/${pkg}_${ver#*:}"_*.deb; do
        if [ -f "$f" ]; then echo "$f"; return 0; fi
    done
    tmp=$(mktemp -d "$downloads/.fetch-XXXXXX")
    (cd "$tmp" && apt-get download -q "$pkg=$ver") >&2
    for f in "$tmp/${pkg}_${ver#*:}"_*.deb; do
        [ -f "$f" ] || die "$pkg=$ver: download failed"
        mv "$f" "$downloads/"
        rm -rf "$tmp"
        echo "$downloads/$(basename "$f")"
        return 0
    done
}

# Unpacks the orig tarball of $1=$2 into $src/$3 (top-level directory stripped).
unpack() {
    local tarball dir=$src/$3
    tarball=$(fetch_orig "$1" "$2")
    rm -rf "$dir"
    mkdir -p "$dir"
    tar -xf "$tarball" -C "$dir" --strip-components=1
}

# ---------------------------------------------------------------- building

cmake_pkg() { # name source-subdir [cmake args...]
    local name=$1 dir=$src/$1/$2
    shift 2
    cmake -S "$dir" -B "$src/$name-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$deps_dir/toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS_RELEASE='-O2 -DNDEBUG' \
        -DCMAKE_CXX_FLAGS_RELEASE='-O2 -DNDEBUG' \
        -DCMAKE_C_FLAGS="$map_flag" -DCMAKE_CXX_FLAGS="$map_flag" \
        -DCMAKE_INSTALL_PREFIX="$stage" \
        -DCMAKE_INSTALL_LIBDIR=lib \
        -DCMAKE_PREFIX_PATH="$stage" \
        -DBUILD_SHARED_LIBS=OFF \
        "$@"
    cmake --build "$src/$name-build" -j "$jobs"
    cmake --install "$src/$name-build"
}

build_zlib() {
    local bld=$src/zlib-build
    unpack zlib "$v_zlib" zlib
    # zlib's CMake always adds a DLL and installs the static library as
    # libzlibstatic.a; build only that and install it as the plain libz.a
    # FindZLIB and curl look for. (The Debian tarball has no win32/ makefiles.)
    cmake -S "$src/zlib" -B "$bld" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$deps_dir/toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE='-O2 -DNDEBUG' -DCMAKE_C_FLAGS="$map_flag"
    cmake --build "$bld" -j "$jobs" --target zlibstatic
    install -D -m644 "$bld/libzlibstatic.a" "$stage/lib/libz.a"
    install -D -m644 -t "$stage/include" "$src/zlib/zlib.h" "$bld/zconf.h"
}

build_zstd() {
    unpack libzstd "$v_zstd" zstd
    cmake_pkg zstd build/cmake \
        -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_SHARED=OFF \
        -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_CONTRIB=OFF \
        -DZSTD_MULTITHREAD_SUPPORT=OFF
}

build_xz() {
    unpack xz-utils "$v_xz" xz
    cmake_pkg xz . \
        -DXZ_THREADS=vista -DXZ_NLS=OFF -DXZ_DOC=OFF -DXZ_DOXYGEN=OFF \
        -DXZ_TOOL_XZ=OFF -DXZ_TOOL_XZDEC=OFF -DXZ_TOOL_LZMADEC=OFF -DXZ_TOOL_LZMAINFO=OFF
}

build_curl() {
    unpack curl "$v_curl" curl
    cmake_pkg curl . \
        -DBUILD_STATIC_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DBUILD_EXAMPLES=OFF \
        -DBUILD_LIBCURL_DOCS=OFF -DBUILD_MISC_DOCS=OFF -DENABLE_CURL_MANUAL=OFF \
        -DCURL_USE_PKGCONFIG=OFF \
        -DHTTP_ONLY=ON \
        -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
        -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
        -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF \
        -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
        -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DUSE_WIN32_LDAP=OFF
}

build_fmt() {
    unpack fmtlib "$v_fmt" fmt
    cmake_pkg fmt . -DFMT_TEST=OFF -DFMT_DOC=OFF -DFMT_INSTALL=ON
}

build_spdlog() {
    unpack spdlog "$v_spdlog" spdlog
    # The Debian tarball drops the bundled fmt.
    cmake_pkg spdlog . \
        -DSPDLOG_FMT_EXTERNAL=ON -DSPDLOG_BUILD_SHARED=OFF -DSPDLOG_INSTALL=ON \
        -DSPDLOG_BUILD_EXAMPLE=OFF -DSPDLOG_BUILD_TESTS=OFF -DSPDLOG_BUILD_BENCH=OFF \
        -DSPDLOG_WCHAR_FILENAMES=ON
}

build_abseil() {
    unpack abseil "$v_abseil" abseil
    cmake_pkg abseil . \
        -DCMAKE_CXX_STANDARD=20 -DABSL_PROPAGATE_CXX_STD=ON -DABSL_ENABLE_INSTALL=ON \
        -DBUILD_TESTING=OFF -DABSL_BUILD_TESTING=OFF -DABSL_BUILD_TEST_HELPERS=OFF
}

build_botan() {
    local modules
    unpack botan3 "$v_botan" botan
    modules=$(IFS=,; echo "${botan_modules[*]}")
    cd "$src/botan"
    # mingw's libssp is not linked by default, so the stack protector leaves
    # __stack_chk_guard undefined in consumers.
    python3 configure.py --os=mingw --cpu=x86_32 --cc=gcc --cc-bin="$cxx" --ar-command=$triple-ar \
        --minimized-build --enable-modules="$modules" \
        --disable-shared-library --build-targets=static \
        --without-stack-protector --without-documentation --no-install-python-module \
        --no-optimizations --extra-cxxflags="-O2 $map_flag" \
        --prefix="$stage"
    make -j "$jobs"
    make install
}

build_zycore() {
    unpack zycore-c "$v_zycore" zycore
    cmake_pkg zycore . -DZYCORE_BUILD_SHARED_LIB=OFF -DZYCORE_BUILD_EXAMPLES=OFF -DZYCORE_BUILD_TESTS=OFF
}

build_zydis() {
    unpack zydis "$v_zydis" zydis
    patch -d "$src/zydis" -p1 <"$deps_dir/zydis-link-zycore-target.patch"
    cmake_pkg zydis . -DZYAN_SYSTEM_ZYCORE=ON \
        -DZYDIS_BUILD_SHARED_LIB=OFF -DZYDIS_BUILD_TOOLS=OFF -DZYDIS_BUILD_EXAMPLES=OFF \
        -DZYDIS_BUILD_TESTS=OFF -DZYDIS_BUILD_DOXYGEN=OFF -DZYDIS_BUILD_MAN=OFF
}

build_json() {
    unpack nlohmann-json3 "$v_json" json
    cmake_pkg json . -DJSON_BuildTests=OFF -DJSON_Install=ON
}

build_simpleini() {
    # Its CMakeLists fetches GoogleTest; the library is a single header anyway.
    unpack libsimpleini "$v_simpleini" simpleini
    install -D -m644 "$src/simpleini/SimpleIni.h" "$stage/include/SimpleIni.h"
}

build_gtest() {
    unpack googletest "$v_gtest" googletest
    cmake_pkg googletest . -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

build_boost() {
    local deb inc probe f rel
    deb=$(fetch_deb libboost1.74-dev "$v_boost")
    mkdir -p "$src/boost"
    dpkg-deb -x "$deb" "$src/boost"
    inc=$src/boost/usr/include
    probe=$src/boost-probe.cpp
    printf '#include <boost/algorithm/string.hpp>\n' >"$probe"
    # Only the headers string.hpp pulls in for this target (Boost's config
    # headers are chosen per compiler and platform).
    {
        "$cxx" -std=c++20 -I"$inc" -M "$probe"
        "$cxx" -std=c++17 -I"$inc" -M "$probe"
    } | tr ' \\' '\n\n' | grep -F "$inc/boost/" | sort -u >"$src/boost-headers.txt"
    [ -s "$src/boost-headers.txt" ] || die "no Boost headers found"
    while read -r f; do
        rel=$(realpath -m -s --relative-to="$inc" "$f")
        install -D -m644 "$f" "$stage/include/$rel"
    done <"$src/boost-headers.txt"
    echo "$(find "$stage/include/boost" -type f | wc -l) Boost headers copied"
}

step() { # name label function
    local name=$1 label=$2 fn=$3 t0 rc=0 log=$logs/$1.log
    t0=$(date +%s)
    set +e
    (set -e; cd "$src"; "$fn") >"$log" 2>&1
    rc=$?
    set -e
    if [ "$rc" != 0 ]; then
        say "$name FAILED (exit $rc), last lines of $log:"
        tail -n 60 "$log" >&2
        say "work dir kept for inspection: $work"
        exit 1
    fi
    printf '[deps] %-11s %-22s %4ss\n' "$name" "$label" "$(($(date +%s) - t0))" >&2
}

say "building into $prefix with $jobs jobs"
t_start=$(date +%s)
step zlib       "$(upstream_of "$v_zlib")"      build_zlib
step zstd       "$(upstream_of "$v_zstd")"      build_zstd
step xz         "$(upstream_of "$v_xz")"        build_xz
step curl       "$(upstream_of "$v_curl")"      build_curl
step fmt        "$(upstream_of "$v_fmt")"       build_fmt
step spdlog     "$(upstream_of "$v_spdlog")"    build_spdlog
step abseil     "$(upstream_of "$v_abseil")"    build_abseil
step botan      "$(upstream_of "$v_botan")"     build_botan
step zycore     "$(upstream_of "$v_zycore")"    build_zycore
step zydis      "$(upstream_of "$v_zydis")"     build_zydis
step json       "$(upstream_of "$v_json")"      build_json
step simpleini  "$(upstream_of "$v_simpleini")" build_simpleini
step googletest "$(upstream_of "$v_gtest")"     build_gtest
step boost      "$v_boost (headers)"            build_boost

# Installed .pc/.cmake files name the staging dir; point them at the final one.
grep -rlIF "$stage" "$stage" | while read -r f; do
    sed -i "s|$stage|$prefix|g" "$f"
done
sort -o "$stage/deps-versions.txt" "$versions_used"
touch "$stage/.complete"
mv -T "$stage" "$prefix"
rm -rf "$work"
say "done in $(($(date +%s) - t_start))s"
echo "$prefix"

#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent; run as root.
set -euo pipefail

export DEBIAN_FRONTEND=noninteractive

need_update=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    need_update=1
fi

# Source packages for the dependencies come from bookworm (Boost headers) and trixie.
# The mirror is the one the machine's own Debian sources already use.
debian_mirror() {
    local uri=""
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        uri="$(awk '/^URIs:/ && $2 !~ /security/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)"
    fi
    if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
        uri="$(awk '$1 == "deb" && $0 !~ /security/ {for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' \
            /etc/apt/sources.list)"
    fi
    if [ -z "$uri" ]; then
        echo "no Debian mirror found in the apt sources" >&2
        exit 1
    fi
    echo "$uri"
}

src_list=/etc/apt/sources.list.d/zempa-deb-src.sources
if [ ! -f "$src_list" ]; then
    cat > "$src_list" <<SRC
Types: deb-src
URIs: $(debian_mirror)
Suites: bookworm trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    need_update=1
fi

packages=(
    g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
    mingw-w64-i686-dev mingw-w64-tools
    cmake ninja-build make pkg-config python3 dpkg-dev
    wine wine32:i386 xvfb xauth
    xz-utils zstd curl ca-certificates ccache
    # 32-bit OpenGL for Wine: without it Direct2D and Direct3D 11 give DXGI_ERROR_UNSUPPORTED
    libgl1:i386 libglx-mesa0:i386 libgl1-mesa-dri:i386
    # a font with Chinese glyphs for DirectWrite, GDI+ and GDI
    fonts-wqy-microhei
    # 32-bit GStreamer plugins: Wine's Media Foundation decodes through them
    gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ] || [ "$need_update" = 1 ]; then
    apt-get update -qq
fi
if [ "${#missing[@]}" -gt 0 ]; then
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
"$(dirname "$0")/enable-i386.sh"

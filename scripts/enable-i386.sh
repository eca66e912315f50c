#!/usr/bin/env bash
# Makes 32-bit Linux programs (wine32 and its wineserver) runnable. Some
# virtual machines boot a kernel that refuses 32-bit executables outright
# ("Exec format error"); there the i386 user-mode emulator takes them over
# through binfmt_misc. Idempotent; run as root after wine32 is installed.
set -euo pipefail

probe=/usr/lib/wine/wineserver32
runs_i386() { "$probe" --version >/dev/null 2>&1; }

if [ ! -x "$probe" ] || runs_i386; then
    exit 0
fi

echo "this kernel does not run 32-bit programs; running them under qemu-i386" >&2
if ! command -v qemu-i386-static >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends qemu-user-static >/dev/null
fi
misc=/proc/sys/fs/binfmt_misc
if [ ! -e "$misc/register" ]; then
    mount -t binfmt_misc binfmt_misc "$misc"
fi
if [ ! -e "$misc/qemu-i386" ]; then
    # ELF, 32-bit, little-endian, executable or shared object, machine i386.
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
        > "$misc/register"
fi
if ! runs_i386; then
    echo "32-bit programs still do not run; Wine cannot work here" >&2
    exit 1
fi

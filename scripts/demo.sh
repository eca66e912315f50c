#!/usr/bin/env bash
# Starts the stand-in game under Wine with the built winmm.dll, in a fresh
# game folder, and shows what the DLL did.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
source "$root/scripts/wine-session.sh"

game_dir="$(mktemp -d)"
trap 'rm -rf "$game_dir"; zempa_wine_stop' EXIT
cp "$build_dir/bin/winmm.dll" "$build_dir/bin/zempa_hostgame.exe" "$game_dir/"
# The game's configuration: the file hooks go into the import tables.
printf '[Advanced]\r\nIatHookEnabled=True\r\n' > "$game_dir/tessavarinoli_cn.ini"
mkdir -p "$game_dir/tessavarinoli_cn/Resource"
export ZEMPA_MESSAGEBOX_LOG="$game_dir/messagebox.log"
echo "demo: starting the stand-in game with winmm.dll in $game_dir"
(cd "$game_dir" && WINEDLLOVERRIDES="winmm=n,b;mscoree,mshtml=" wine zempa_hostgame.exe demo) || status=$?
echo "demo: game exited with code ${status:-0}"
if [ -s "$ZEMPA_MESSAGEBOX_LOG" ]; then
    echo "demo: message boxes the system showed:"
    sed 's/^/  /' "$ZEMPA_MESSAGEBOX_LOG"
fi
[ -f "$game_dir/hostgame-result.txt" ] && { echo "demo: the game's own report:"; sed 's/^/  /' "$game_dir/hostgame-result.txt"; }
exit "${status:-0}"

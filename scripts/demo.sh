#!/usr/bin/env bash
# The demo: builds a small pack set, starts the stand-in game under Wine with
# the built winmm.dll in a fresh game folder, and tells in readable UTF-8
# what the game saw. The report is kept in build/demo/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
source "$root/scripts/wine-session.sh"

out_dir="$build_dir/demo"
mkdir -p "$out_dir"
report="$out_dir/demo-report.txt"
rm -f "$report"
status=0
wine "$build_dir/bin/zempa_demo.exe" "$(winepath -w "$report")" || status=$?
if [ -f "$report" ]; then
    cat "$report"
    echo
    echo "(this report: $report)"
fi
exit "$status"

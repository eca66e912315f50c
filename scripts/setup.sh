#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs the demo.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/prepare.sh"
"$root/scripts/demo.sh"

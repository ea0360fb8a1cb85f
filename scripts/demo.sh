#!/usr/bin/env bash
# Renders the demo animation under out/demo/.
set -euo pipefail
build=${1:-build}
echo "demo: nothing to render yet"

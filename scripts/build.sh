#!/usr/bin/env bash
# Builds the app together with the engine and the web app it bundles, staged under build/stage
# exactly as an install lays them out.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
echo "Built: build/stage/bin/vantrel-studio"

#!/usr/bin/env bash
# Packages the extension into orvate-mml.vsix (dependencies from the lock file).
set -euo pipefail
cd "$(dirname "$0")/.."
npm ci --no-audit --no-fund
npx vsce package --skip-license --allow-missing-repository -o orvate-mml.vsix

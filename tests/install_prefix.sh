# Sourced by the install tests (usage: install_test.sh BUILD_DIR): installs
# BUILD_DIR into a scratch prefix, $prefix, removed on exit, and defines fail.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "FAIL: $*" >&2; exit 1; }

#!/usr/bin/env bash
# Builds stowbox_VERSION_amd64.deb and stowbox-dbgsym_VERSION_amd64.deb into
# build/deb from an existing CMake build (default build/test, the one the
# tests ran on): the build is reconfigured for the /usr prefix, which only
# recompiles the few files that name installed paths, then debhelper packages
# its `cmake --install` and lintian checks the result.
# usage: deb-build.sh [BUILD_DIR]   (STOWBOX_PUBLISHER_KEY=PEM names the update key)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath -m "${1:-build/test}")
out=$root/build/deb
jobs=${JOBS:-3}

version=$(sed -n 's/^project(Stowbox VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
package_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
if [ "$version" != "$package_version" ]; then
    echo "deb-build: CMakeLists.txt says $version, debian/changelog $package_version" >&2
    exit 1
fi

mkdir -p "$out"
key=${STOWBOX_PUBLISHER_KEY:-}
if [ -z "$key" ]; then
    # No publisher's key given: a throwaway one whose private half is
    # discarded, so the package is complete but no installer ever passes.
    key=$out/throwaway_publisher_key.pem
    echo "deb-build: STOWBOX_PUBLISHER_KEY unset; packaging a throwaway key (updates can never install)" >&2
    openssl genpkey -algorithm ed25519 2>/dev/null | openssl pkey -pubout -out "$key"
fi
[ -s "$key" ] || { echo "deb-build: no key file $key" >&2; exit 1; }

if [ ! -f "$build/CMakeCache.txt" ]; then
    # No build to reuse: an optimised one with debug info for the dbgsym.
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g -DNDEBUG" -DSTOWBOX_TESTS=OFF >/dev/null
fi
cmake -S . -B "$build" -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j "$jobs"

# debhelper works in a copy of debian/, so the source tree stays clean.
stage=$out/stage
rm -rf "$stage" "$out"/stowbox*.deb
mkdir -p "$stage"
cp -r debian "$stage/"
(
    cd "$stage"
    dpkg-checkbuilddeps
    export STOWBOX_BUILD_DIR=$build STOWBOX_PUBLISHER_KEY_FILE=$key STOWBOX_DEB_OUT=$out
    debian/rules clean
    debian/rules binary
)
rm -rf "$stage"

deb=$out/stowbox_${version}_amd64.deb
dbgsym=$out/stowbox-dbgsym_${version}_amd64.deb
for made in "$deb" "$dbgsym"; do
    [ -f "$made" ] || { echo "deb-build: no $made" >&2; exit 1; }
done
# Errors fail the build; each warning left is explained in docs/packaging.md.
lintian --fail-on error --tag-display-limit 0 "$deb" "$dbgsym"
echo "deb-build: $deb"

#!/bin/sh
# package_deb.sh CPACK BUILD_DIR VERSION PROGRAM...
# Builds the .deb from BUILD_DIR into a scratch directory and checks it.
# Exit 77 (skipped) where the tools CPack needs for a .deb with computed
# dependencies are missing (dpkg-dev, file).
set -u
cpack=$1
build=$2
version=$3
shift 3
for tool in dpkg-deb dpkg-shlibdeps file; do
  if ! command -v $tool >/dev/null 2>&1; then
    echo "$tool is not installed: skipped"
    exit 77
  fi
done
scratch=$(mktemp -d "$build/package-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" || exit 1
"$(dirname "$0")/../../packaging/check-deb.sh" "$scratch"/trelvik_*.deb "$version" "$@"

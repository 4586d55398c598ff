#!/usr/bin/env bash
# Shows that `make run` needs nothing but g++ and CMake: a fresh build with
# GoogleTest hidden from CMake builds korvane, leaves the tests out, and the
# program starts and ends on ESC with status 0.
set -euo pipefail
cd "$(dirname "$0")/.."

build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
log="$build/make.log"
if ! printf '\033' | make run BUILD="$build/tree" CMAKE_FLAGS=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$log" 2>&1; then
  cat "$log" >&2
  echo "make run without GoogleTest: FAILED" >&2
  exit 1
fi
grep -q "GoogleTest not found" "$log" || { echo "the tests were not left out" >&2; exit 1; }
! compgen -G "$build/tree/*_tests" >/dev/null || { echo "a test binary was built" >&2; exit 1; }
echo "make run without GoogleTest: built and started korvane, tests left out"

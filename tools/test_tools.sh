#!/usr/bin/env bash
# What `make test` needs beyond what `make run` needs: GoogleTest, tmux for
# the terminal tests, strace for the tests that watch and disturb system
# calls, groff for the manual's lint, dpkg-dev for the package's
# dependencies, xxd for the plain dumps the decoder is tested on. Installs what is missing where it can (root with apt-get);
# otherwise names the packages and fails.
set -euo pipefail

missing=()
command -v g++ >/dev/null 2>&1 || missing+=(g++)
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
[ -e /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
command -v tmux >/dev/null 2>&1 || missing+=(tmux)
command -v strace >/dev/null 2>&1 || missing+=(strace)
command -v xxd >/dev/null 2>&1 || missing+=(xxd)
command -v groff >/dev/null 2>&1 || missing+=(groff-base)
command -v dpkg-shlibdeps >/dev/null 2>&1 || missing+=(dpkg-dev)
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "make test: installing ${missing[*]}"
  if apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"; then
    exit 0
  fi
fi
echo "make test needs these packages: ${missing[*]}" >&2
echo "install them, for example with: sudo apt-get install ${missing[*]}" >&2
exit 1

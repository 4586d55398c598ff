#!/usr/bin/env bash
# The Debian packages korvane's build, tests, fuzzers and benchmarks need,
# in one list, each with what it is for. Given the uses wanted, it installs
# what is missing where it can (root with apt-get); otherwise it names the
# packages and fails, so that nothing runs half-equipped.
#   tools/install_tools.sh USE...      USE: build test ci fuzz bench
set -euo pipefail

for use in "$@"; do
  case $use in
    build | test | ci | fuzz | bench) ;;
    *) set -- ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: install_tools.sh USE...   (USE: build test ci fuzz bench)" >&2; exit 2; }

# uses       package             shown there by (a command, a /path, dpkg:package)  why
list='
build       g++                 g++                        compiles korvane (C++20)
build       cmake               cmake                      configures the build
build       gzip                gzip                       compresses the manual and the changelog as they are installed
test        libgtest-dev        /usr/include/gtest/gtest.h GoogleTest, which the tests are written with
test,bench  tmux                tmux                       the terminal the menu tests drive and the idle benchmark watches
test        strace              strace                     the tests that watch and disturb system calls
test,bench  xxd                 xxd                        the plain dumps the decoder is tested and timed on
test        groff-base          groff                      the manual page lint
test        dpkg-dev            dpkg-shlibdeps             the Debian package dependencies read from the binary
test        libfuse3-dev        /usr/include/fuse3/fuse.h  libfuse3, which the power-cut file system of the faults tests is built on
test        fuse3               fusermount3                the FUSE mount helper and its setup, with which libfuse mounts and unmounts that file system
test        pkg-config          pkg-config                 how CMake finds libfuse3 to build that file system
ci          ninja-build         ninja                      the generator the Makefile picks when it is there
ci          lintian             lintian                    the Debian package check (its test is skipped without it)
fuzz        clang-19            clang++-19                 the fuzzers (clang 14 lacks std::source_location)
fuzz        libclang-rt-19-dev  dpkg:libclang-rt-19-dev    libFuzzer and the sanitizer runtimes, which ship no command
bench       time                /usr/bin/time              the peak memory of a timed run
bench       coreutils           basenc                     basenc, the conversion korvane is timed against
'

present() {
  case $1 in
    /*) [ -e "$1" ] ;;
    dpkg:*) dpkg -s "${1#dpkg:}" >/dev/null 2>&1 ;;
    *) command -v "$1" >/dev/null 2>&1 ;;
  esac
}

missing=()
while read -r uses package probe _; do
  [ -n "$uses" ] || continue
  for use in "$@"; do
    case ",$uses," in
      *",$use,"*)
        present "$probe" || [[ " ${missing[*]} " == *" $package "* ]] || missing+=("$package")
        break ;;
    esac
  done
done <<<"$list"
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "installing ${missing[*]}"
  if apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"; then
    exit 0
  fi
fi
echo "these packages are needed: ${missing[*]}" >&2
echo "install them, for example with: sudo apt-get install ${missing[*]}" >&2
exit 1

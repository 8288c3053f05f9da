#!/usr/bin/env bash
# Installs what this project needs on a Debian machine, and nothing that is
# already there:
#
#   bash scripts/setup.sh main     building the project and running the tool
#                                  and its demo
#   bash scripts/setup.sh tests    that, and everything the test command
#                                  (scripts/test-all.sh) needs besides
#
# As root it installs what is missing (apt-get update first, and only when
# something is missing; dpkg --add-architecture for a package of a foreign
# architecture). Run by anyone else while Debian packages are missing, it
# prints the exact commands that would do it and exits 1; with nothing
# missing it exits 0 for anyone.
#
#   --dry-run   print what would be done, and change nothing (exit 0)
#   --check     change nothing: name what is missing, on stderr, and exit 1
#               when anything is (0 when nothing is); the test command's
#               pre-flight
#
# A set is a list of Debian packages (NAME or NAME:ARCH), and a list of
# directories of this repository whose package.json and package-lock.json
# npm installs with "npm ci" (the npm package itself is then one of the
# Debian packages of that set). To add a package, add its name to a list.
# A Debian package of apt_unless_working below is left out where a working
# command of its name is on the PATH already.
set -euo pipefail
cd "$(dirname "$0")/.."

# ---- The sets -------------------------------------------------------------

# main: the native build (CMake, a C++20 compiler, make) and the tool's
# command-line parser; for talvex panel, its web server cpp-httplib (found
# through pkg-config) and npm, which installs the panel's plotting library
# into tools/talvex/panel/web, from which the build embeds it; HDF5, in
# which talvex record writes its hdf5 format (a build without it refuses
# that format).
apt_main=(
  cmake
  g++
  make
  pkg-config
  libcli11-dev
  libcpp-httplib-dev
  npm
  libhdf5-dev
)
npm_main=(
  tools/talvex/panel/web
)

# tests: GoogleTest and Google Benchmark; nlohmann-json, the strict JSON
# parser with which the panel's tests read its answers; binutils for the export checks;
# Python with pytest (and numpy, pip and wheel for the Python package's
# cases); man for the manual page's check; Chromium, its WebDriver and
# selenium for the panel's browser test; the mingw-w64 cross compilers in
# their posix thread model (which std::shared_mutex needs) with
# GoogleTest's sources for the Windows builds, and wine of both widths to
# run them, llvm-14 (llvm-dlltool, with which those builds make the .lib
# import libraries) and lld-14 (the linker with which clang links a test
# application against them); gcovr for the coverage run, and clang with its
# sanitizer and libFuzzer runtimes for the fuzzer. For the packages' tests:
# swig and python3-dev (the SWIG module), python3-cffi (the headers through
# cffi), python3-venv (the platform wheel in a fresh virtual environment),
# dpkg-dev (dpkg-shlibdeps and dpkg-buildflags, with which the deb preset's
# build makes the Debian packages' dependencies and takes Debian's build
# flags) and lintian; python3-jsonschema, with which the JSON output of the
# tool and the tracer is checked against its documented schemas;
# python3-h5py, with which the tests read talvex record's HDF5 files back.
# For TalvexServer, the Tango
# device server, and its tests: libtango-dev, and PyTango for the system's
# Python (python3-tango); for its deployment test, the Tango database
# server (tango-db, with dbconfig-no-thanks so that installing it sets up
# no database: the test makes its own), tango-accesscontrol, MariaDB,
# nftables and iproute2 for the network namespaces. GNU time
# (/usr/bin/time), with which bench/tool_files.py, and its smoke test,
# measure the tool's peak resident memory.
apt_tests=(
  libgtest-dev
  libgmock-dev
  nlohmann-json3-dev
  libbenchmark-dev
  binutils
  python3
  python3-pytest
  python3-setuptools
  python3-pip
  python3-wheel
  python3-numpy
  man-db
  chromium
  chromium-driver
  python3-selenium
  g++-mingw-w64-x86-64-posix
  g++-mingw-w64-i686-posix
  googletest
  wine64
  wine32:i386
  gcovr
  clang-14
  libclang-rt-14-dev
  llvm-14
  lld-14
  swig
  python3-dev
  python3-cffi
  python3-venv
  dpkg-dev
  lintian
  python3-jsonschema
  python3-h5py
  libtango-dev
  python3-tango
  tango-db
  dbconfig-no-thanks
  tango-accesscontrol
  mariadb-server
  nftables
  iproute2
  time
)
npm_tests=()

# Sets that a set includes.
includes_tests=(main)

# Debian packages that are not installed where a working command of the same
# name is on the PATH: a Node.js installed from its vendor brings its own
# npm, which Debian's npm package conflicts with.
apt_unless_working=(
  npm
)

# ---- What the machine lacks ----------------------------------------------

usage() {
  echo "usage: bash scripts/setup.sh [--dry-run | --check] SET..." >&2
  echo "sets: main (build, tool and demo), tests (main and the test suites)" >&2
  exit 2
}

dry_run=false
check=false
sets=()
for arg in "$@"; do
  case $arg in
    --dry-run) dry_run=true ;;
    --check) check=true ;;
    main | tests) sets+=("$arg") ;;
    -h | --help) usage ;;
    *) echo "setup.sh: unknown set or option '$arg'" >&2; usage ;;
  esac
done
[ ${#sets[@]} -gt 0 ] || usage

# The sets asked for with those they include, each once.
wanted=()
add_set() {
  local set=$1 seen included
  for seen in "${wanted[@]}"; do [ "$seen" = "$set" ] && return 0; done
  if declare -p "includes_$set" >/dev/null 2>&1; then
    local -n includes="includes_$set"
    for included in "${includes[@]}"; do add_set "$included"; done
  fi
  wanted+=("$set")
}
for set in "${sets[@]}"; do add_set "$set"; done

apt_wanted=()
npm_wanted=()
for set in "${wanted[@]}"; do
  declare -n apt_list="apt_$set" npm_list="npm_$set"
  apt_wanted+=("${apt_list[@]}")
  npm_wanted+=("${npm_list[@]}")
  unset -n apt_list npm_list
done

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# A command that runs: it answers --version.
works() {
  command -v "$1" >/dev/null 2>&1 && "$1" --version >/dev/null 2>&1
}

native_arch=$(dpkg --print-architecture)
missing=()
add_arches=()
for package in "${apt_wanted[@]}"; do
  case " ${missing[*]} " in *" $package "*) continue ;; esac
  installed "$package" && continue
  if [[ " ${apt_unless_working[*]} " == *" $package "* ]] && works "$package"; then continue; fi
  missing+=("$package")
  if [[ $package == *:* ]]; then
    arch=${package##*:}
    if [ "$arch" != "$native_arch" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch" &&
       [[ " ${add_arches[*]} " != *" $arch "* ]]; then
      add_arches+=("$arch")
    fi
  fi
done

# An npm directory is installed when node_modules holds what its lock file
# names, as the last "npm ci" here recorded it.
npm_stamp() { echo "$1/node_modules/.setup-lock.sha256"; }
npm_missing=()
for dir in "${npm_wanted[@]}"; do
  lock_sum=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
  if [ "$(cat "$(npm_stamp "$dir")" 2>/dev/null)" != "$lock_sum" ]; then
    npm_missing+=("$dir")
  fi
done

# ---- Doing it --------------------------------------------------------------

commands=()
for arch in "${add_arches[@]}"; do commands+=("dpkg --add-architecture $arch"); done
if [ ${#missing[@]} -gt 0 ]; then
  commands+=("apt-get update" "apt-get install -y --no-install-recommends ${missing[*]}")
fi
for dir in "${npm_missing[@]}"; do commands+=("npm ci --prefix $dir --no-audit --no-fund"); done

if [ ${#commands[@]} -eq 0 ]; then
  echo "setup: nothing to install for ${wanted[*]}"
  exit 0
fi

if $check; then
  lacks=()
  if [ ${#missing[@]} -gt 0 ]; then lacks+=("the Debian packages ${missing[*]}"); fi
  if [ ${#npm_missing[@]} -gt 0 ]; then lacks+=("npm ci in ${npm_missing[*]}"); fi
  joined=""
  for lack in "${lacks[@]}"; do joined+="${joined:+; and }$lack"; done
  echo "setup: missing for ${wanted[*]}: $joined; bash scripts/setup.sh ${sets[*]} installs them" >&2
  exit 1
fi

if $dry_run; then
  echo "setup: would run, for ${wanted[*]}:"
  printf '    %s\n' "${commands[@]}"
  exit 0
fi

# The Debian packages need root; npm installs into this repository, as
# anyone.
if [ "$(id -u)" != 0 ] && [ ${#missing[@]} -gt 0 ]; then
  echo "setup: missing for ${wanted[*]}; as root, run:" >&2
  joined=""
  for command in "${commands[@]}"; do joined+="${joined:+ && }$command"; done
  echo "    $joined" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
for arch in "${add_arches[@]}"; do
  echo "setup: adding the $arch architecture"
  dpkg --add-architecture "$arch"
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
for dir in "${npm_missing[@]}"; do
  echo "setup: npm ci in $dir"
  npm ci --prefix "$dir" --no-audit --no-fund
  sha256sum "$dir/package-lock.json" | cut -d' ' -f1 >"$(npm_stamp "$dir")"
done
echo "setup: ready for ${wanted[*]}"

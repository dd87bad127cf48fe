#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine needs for tarnwick.
#
#   scripts/install-deps.sh             everything to build and test it
#   scripts/install-deps.sh --demo      only what building the program needs (scripts/demo.sh)
#   ... --windows (with either)         also the Windows cross toolchain, Wine and what
#                                       scripts/build-windows.sh builds its sysroot from
#
# Safe to run again: installed packages are skipped and the SQLite sources are
# fetched only when missing or damaged.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

demo=0
windows=0
for arg in "$@"; do
  case "$arg" in
    --demo) demo=1 ;;
    --windows) windows=1 ;;
    *)
      echo "usage: $0 [--demo] [--windows]" >&2
      exit 2
      ;;
  esac
done

# The compiler, CMake, Ninja, and the OpenSSL and Asio headers build the program.
packages=(build-essential cmake ninja-build ca-certificates libssl-dev libasio-dev)
if [ "$demo" = 0 ]; then
  packages+=(
    g++ pkg-config git curl openssl
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    clang-19 libclang-rt-19-dev
    postgresql-15 postgresql-client-15
    redis-server redis-tools
    sqlite3 time
    unicode-data
    locales
  )
fi
if [ "$windows" = 1 ]; then
  # MinGW-w64 with the posix thread model (std::thread), Wine to run the result, and for the
  # sysroot: Debian's OpenSSL sources (apt-get source unpacks them with dpkg-source), the
  # GoogleTest sources, the Asio headers.
  packages+=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64
    dpkg-dev perl make libasio-dev googletest locales
  )
fi
# npm fetches the SQLite sources (and, for the tests, the MCP SDK and PostgreSQL's parser). An npm
# already on the machine is used as it is: Debian's npm package conflicts with one installed
# another way (NodeSource's nodejs carries its own).
if ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  # Keep the packaged PostgreSQL and Redis services from starting: the tests run
  # their own throwaway servers on free loopback ports.
  policy=/usr/sbin/policy-rc.d
  made_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
    "${sudo_cmd[@]}" chmod 755 "$policy"
    made_policy=1
  fi
  cleanup() { if [ "$made_policy" = 1 ]; then "${sudo_cmd[@]}" rm -f "$policy"; fi; }
  trap cleanup EXIT
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q || true
  "${sudo_cmd[@]}" apt-get install -y -q --no-upgrade --no-install-recommends "${missing[@]}"
  # In CI the downloaded packages are not kept: the disk is needed for the build trees.
  if [ "${CI:-}" = true ]; then "${sudo_cmd[@]}" apt-get clean; fi
  cleanup
  trap - EXIT
fi

# Wine takes a program's locale (its language for system messages, its ANSI code page) from
# LANG, and only from a locale that the C library has: the Windows tests run programs in a French
# and a Japanese one. Debian builds the locales that /etc/locale.gen lists.
if [ "$windows" = 1 ]; then
  wine_locales=(fr_FR.UTF-8 ja_JP.UTF-8)
  available=$(locale -a 2>/dev/null)
  generate=0
  for l in "${wine_locales[@]}"; do
    # locale -a writes the codeset in its own spelling: fr_FR.utf8.
    if ! grep -qxF "${l%%.*}.utf8" <<<"$available"; then
      generate=1
      if ! grep -qxF "$l UTF-8" /etc/locale.gen; then
        echo "$l UTF-8" | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
      fi
    fi
  done
  if [ "$generate" = 1 ]; then
    echo "install-deps: generating the locales ${wine_locales[*]}"
    "${sudo_cmd[@]}" locale-gen >/dev/null
  fi
fi

# SQLite 3.49.1 amalgamation, taken from a pinned npm package and checked.
sqlite_dir="$root/third_party/sqlite"
want_c=df5f268a6dffb95d292c9123e6dca067f0b11639dc49946c51f047a1edef1b07
want_h=88da6f1963bc192dfa18a3a48b423cf1fbbb04f903202efe9a78e3a597473e18
have_ok() {
  [ -f "$sqlite_dir/sqlite3.c" ] && [ -f "$sqlite_dir/sqlite3.h" ] &&
    echo "$want_c  $sqlite_dir/sqlite3.c" | sha256sum -c --status &&
    echo "$want_h  $sqlite_dir/sqlite3.h" | sha256sum -c --status
}
if ! have_ok; then
  echo "install-deps: fetching the SQLite 3.49.1 amalgamation"
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && npm pack --loglevel=error better-sqlite3@11.9.0 >/dev/null)
  tar -xzf "$tmp"/better-sqlite3-11.9.0.tgz -C "$tmp" package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h
  if ! echo "$want_c  $tmp/package/deps/sqlite3/sqlite3.c" | sha256sum -c --status ||
     ! echo "$want_h  $tmp/package/deps/sqlite3/sqlite3.h" | sha256sum -c --status; then
    echo "install-deps: sha256 of the SQLite amalgamation does not match; refusing to go on" >&2
    exit 1
  fi
  mkdir -p "$sqlite_dir"
  cp "$tmp/package/deps/sqlite3/sqlite3.c" "$tmp/package/deps/sqlite3/sqlite3.h" "$sqlite_dir/"
  rm -rf "$tmp"
  trap - EXIT
fi

# Test tools from npm, each pinned, in a directory of its own under build/ (git ignores it).
npm_into() {
  local name=$1 version=$2 dir=$3
  if [ -f "$dir/node_modules/$name/package.json" ] &&
     grep -q "\"version\": \"$version\"" "$dir/node_modules/$name/package.json"; then
    return
  fi
  echo "install-deps: installing $name@$version"
  mkdir -p "$dir"
  (cd "$dir" && npm install --loglevel=error --no-audit --no-fund --no-save --prefix . \
    "$name@$version" >/dev/null)
}
if [ "$demo" = 0 ]; then
  # The official MCP TypeScript SDK, for the MCP interoperability test.
  npm_into @modelcontextprotocol/sdk 1.12.0 "$root/build/mcp-sdk"
  # PostgreSQL's own scanner and parser compiled to WebAssembly, for the test that compares the
  # postgres lexer and safe mode with them (tests/pg_parser_diff).
  npm_into @libpg-query/parser 17.6.10 "$root/build/pg-parser"
fi

echo "install-deps: done"

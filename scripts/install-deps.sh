#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (the test build
# compiles with clang and links its sanitizers' runtime); with --bench
# also the baselines the benchmarks compare with. Safe to run again:
# apt is only touched when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build ccache pkg-config g++ clang libclang-rt-dev make lld
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libssl-dev libsqlite3-dev sqlite3 libicu-dev libasio-dev
  clang-format openssh-client openssh-server socat util-linux bsdutils procps oathtool libx11-dev xvfb xdotool xclip x11-utils x11-apps xterm openbox tmux time
  libpam0g-dev qt6-base-dev qt6-svg-dev libzxing-dev qrencode
  dbus-daemon at-spi2-core libglib2.0-bin jq python3 python3-cryptography python3-dotenv git curl iproute2 nodejs node-llhttp chromium nginx
)

# The benchmarks' baselines, which nothing else needs: only with --bench.
# Not sudo: the benchmarks that time a root install take it through sudo
# where it is there, and the user's own install where it is not.
if [ "${1:-}" = "--bench" ]; then
  packages+=(keepassxc zbar-tools)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Debian's nodejs comes without npm; NodeSource's carries its own.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi

# The real MCP peers and AI client programs the tests talk to, pinned in
# scripts/npm-peers/package-lock.json and kept inside the project.
install_npm_peers() {
  local peers
  peers="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/npm-peers"
  if ! [ -d "$peers/node_modules" ] || ! [ "$peers/node_modules/.package-lock.json" -nt "$peers/package-lock.json" ]; then
    (cd "$peers" && npm ci --no-audit --no-fund --ignore-scripts >/dev/null) ||
      echo "Could not install the npm test peers; the tests that need them will skip." >&2
  fi
  link_claude_program "$peers/node_modules/@anthropic-ai"
}

# The packages' own install scripts stay off. The one thing Claude Code's
# does is put this platform's native program, from its pinned optional
# package, where its command points; without it the command only prints
# how to install.
link_claude_program() {
  local modules="$1" arch
  case "$(uname -m)" in
    x86_64) arch=x64 ;;
    aarch64) arch=arm64 ;;
    *) return 0 ;;
  esac
  local program="$modules/claude-code-linux-$arch/claude"
  local command="$modules/claude-code/bin/claude.exe"
  if [ -x "$program" ] && [ -e "$command" ] && ! [ "$program" -ef "$command" ]; then
    ln -f "$program" "$command" 2>/dev/null || cp -f "$program" "$command"
  fi
}

if [ ${#missing[@]} -eq 0 ]; then
  install_npm_peers
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    # Nothing here can become root: say what to install, and let whoever
    # can do it.
    {
      echo "Missing Debian packages: ${missing[*]}"
      echo "Installing them needs root, and sudo is not installed. As root, run:"
      echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
    } >&2
    exit 1
  fi
  sudo_cmd=(sudo)
fi

# nginx is only the benchmarks' plain reverse proxy, run with a config of
# their own as the invoking user: its package must not start, or enable, the
# system's web server. A policy of our own refuses every service start while
# apt runs, unless the machine already has one.
policy=/usr/sbin/policy-rc.d
own_policy=
if [[ " ${missing[*]} " == *" nginx "* ]] && ! [ -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
  "${sudo_cmd[@]}" chmod 755 "$policy"
  own_policy=1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
if [ -n "$own_policy" ]; then
  "${sudo_cmd[@]}" rm -f "$policy"
fi
if [[ " ${missing[*]} " == *" nginx "* ]] && command -v systemctl >/dev/null 2>&1; then
  "${sudo_cmd[@]}" systemctl disable nginx.service >/dev/null 2>&1 || true
fi
install_npm_peers

# Sourced by the build scripts: makes sure the Debian packages they need are
# there. As root it installs what is missing with apt-get; otherwise it says
# what to install and stops.
#   nq_require PKG...   packages without which nothing builds
#   nq_want PKG...      packages that only some tests use (skipped without)

nq_missing() {
  local missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  echo "${missing[@]:-}"
}

nq_apt_updated=0
nq_install() {
  if [ "$(id -u)" -ne 0 ]; then return 1; fi
  if [ "$nq_apt_updated" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null 2>&1 || true
    nq_apt_updated=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

nq_require() {
  if ! command -v dpkg-query >/dev/null 2>&1; then return 0; fi
  local missing
  missing=$(nq_missing "$@")
  [ -z "$missing" ] && return 0
  echo "Installing missing packages: $missing"
  # shellcheck disable=SC2086
  if ! nq_install $missing; then
    echo "Missing packages: $missing" >&2
    echo "Install them with: sudo apt-get install $missing" >&2
    exit 1
  fi
}

nq_want() {
  if ! command -v dpkg-query >/dev/null 2>&1; then return 0; fi
  local missing
  missing=$(nq_missing "$@")
  [ -z "$missing" ] && return 0
  echo "Installing optional packages: $missing"
  # shellcheck disable=SC2086
  nq_install $missing || echo "Optional packages not installed ($missing): the tests that need them are skipped." >&2
}

nq_generator() {
  if command -v ninja >/dev/null 2>&1; then echo "-G Ninja"; fi
}

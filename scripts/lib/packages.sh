# Installs the Debian packages named as arguments that are not installed yet.
# Sourced by scripts/run and scripts/test; needs root (or sudo) only when something is missing.
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What building the server and the console needs (the console shows Qt's own texts in Chinese
# from qt6-translations-l10n; Qt's CMake files look for xkbcommon's headers, libxkbcommon-dev,
# and say "Could NOT find XKB" without them).
ORV_BUILD_PACKAGES=(
    g++ cmake ninja-build pkg-config
    zlib1g-dev libsqlite3-dev libtinyxml-dev libtinyxml2-dev libjsoncpp-dev libssl-dev
    qt6-base-dev qt6-translations-l10n libxkbcommon-dev
)

# What the tests, benchmarks and fuzz targets need on top.
ORV_TEST_PACKAGES=(
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev
    sqlite3 python3 iproute2 crudini ccache tftp-hpa curl fio sysstat isc-dhcp-client libnbd-dev nbdkit
    fonts-wqy-microhei icoutils qemu-system-x86 ipxe-qemu seabios libxml2-utils
)

# What `git status` shows of the source tree (empty outside a git work tree); scripts/test
# compares it before and after its run.
tree_state() {
    git status --porcelain=v1 --untracked-files=all 2>/dev/null || true
}

# Seconds each of `count` fuzz targets gets when they run `parallel` at a time within a budget
# of `budget` seconds of wall time: an equal share of the rounds, at least 3.
fuzz_seconds_per_target() {
    local budget=$1 count=$2 parallel=${3:-1}
    local rounds=$(( (count + parallel - 1) / parallel ))
    local share=$(( budget / rounds ))
    [ "$share" -lt 3 ] && share=3
    echo "$share"
}

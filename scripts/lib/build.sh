# What scripts/run and scripts/test share to build, so that either reuses what the other
# compiled, also in another clone of the tree. Source it from the tree's root.

# ccache, where installed, as the compiler launcher. Paths below the tree's root are hashed
# relative to it (and the compiler's working folder not at all), so the same source compiled in
# another build folder or another clone is found in the cache. Sets ORV_LAUNCHER to the cmake
# arguments (empty without ccache) and exports what ccache reads.
use_ccache() {
    ORV_LAUNCHER=()
    command -v ccache >/dev/null 2>&1 || return 0
    ORV_LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
}

# The Release build of the server and the console: scripts/run's (build/release) and
# scripts/test's check (build/release-check, which turns the benches on: that adds programs and
# changes no object's flags). One set of flags, since ccache finds an object only when it was
# compiled with the same ones; warnings are errors in both.
ORV_RELEASE_PROGRAMS=(-DCMAKE_BUILD_TYPE=Release -DORV_WERROR=ON -DORV_BUILD_TESTS=OFF -DORV_BUILD_BENCH=OFF)

# Warns when the file system that holds the build has less room than a run takes, so that a run
# that then fails on a full disk says why at its start. Arguments: folder, gigabytes the run takes.
warn_if_disk_low() {
    local folder=$1 needed=$2 free
    mkdir -p "$folder"
    free=$(df --output=avail -BG "$folder" | tail -n 1 | tr -dc '0-9')
    if [ -n "$free" ] && [ "$free" -lt "$needed" ]; then
        echo "warning: ${free} GB free under $folder; this run takes about ${needed} GB (builds and ccache)" >&2
    fi
}

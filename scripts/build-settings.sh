# Sourced by the build scripts: one way to configure a build folder.
#   zel_configure BUILD_DIR [CMAKE ARGS...]
# Ninja, and ccache with its cache outside the clone (ccache's own default,
# ~/.cache/ccache, or $CCACHE_DIR), so a second run, another clone or a later
# CI run on the same machine compiles only what changed. Paths are hashed
# relative to the clone, so clones in other folders share the cache.
zel_configure() {
  local dir=$1
  shift
  local generator=()
  # A folder made earlier keeps its generator; a new one gets Ninja.
  if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then
    generator=(-G Ninja)
  fi
  local launcher=()
  if command -v ccache >/dev/null; then
    # The settings go into the launcher itself, so a later plain
    # `cmake --build` of the folder caches the same way.
    # The cache folder is named too: a run without HOME (as some CI
    # environments start) still finds the same cache.
    local home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
    local cache_dir=${CCACHE_DIR:-${XDG_CACHE_HOME:-$home/.cache}/ccache}
    local ccache="env;CCACHE_DIR=$cache_dir;CCACHE_BASEDIR=$(pwd);CCACHE_NOHASHDIR=1;ccache"
    launcher=("-DCMAKE_C_COMPILER_LAUNCHER=$ccache" "-DCMAKE_CXX_COMPILER_LAUNCHER=$ccache")
  fi
  cmake -S . -B "$dir" "${generator[@]}" "${launcher[@]}" "$@"
}

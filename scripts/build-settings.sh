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
    local ccache="env;CCACHE_BASEDIR=$(pwd);CCACHE_NOHASHDIR=1;ccache"
    launcher=("-DCMAKE_C_COMPILER_LAUNCHER=$ccache" "-DCMAKE_CXX_COMPILER_LAUNCHER=$ccache")
  fi
  cmake -S . -B "$dir" "${generator[@]}" "${launcher[@]}" "$@"
}

# Sourced by the test scripts: keeps compiled objects between runs on this machine, outside the
# checkout, so that a second run (another clone, a CI run) compiles only what changed.
# ccache keys every object by the compiler's own bytes, the command line and the contents of
# every header it read (Qt's among them), so a changed compiler or Qt never reuses an object.
# Paths inside the checkout are hashed relative to it; a build that compiles its checkout's
# absolute path into a file (the tests' data folder) differs per clone path, as it must.
if command -v ccache >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then
    export CCACHE_DIR="${VARNELO_CCACHE_DIR:-/var/cache/varnelo/ccache}"
  else
    export CCACHE_DIR="${VARNELO_CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/varnelo/ccache}"
  fi
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_COMPILERCHECK=content
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-6G}"
  mkdir -p "$CCACHE_DIR"
  compile_cache=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
else
  compile_cache=()
fi

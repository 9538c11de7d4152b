# The scripts' one module writer: `source "<top>/scripts/module.bash"`, then
#   make_module OUT.MOD <<'EOF'
#   ...description (tools/make_module.cpp says how)...
#   EOF
# The writer is tools/make_module of the build under test: QUAVMILL_MAKE_MODULE
# when set (the end-to-end tests get it from ctest), else the one beside the
# program in $QUAVMILL (build/<preset>/src/quavmill, build/<preset>/tools/).
# shellcheck shell=bash
make_module() {
  local tool=${QUAVMILL_MAKE_MODULE:-}
  if [[ -z $tool && -n ${QUAVMILL:-} ]]; then tool=$(dirname "$QUAVMILL")/../tools/make_module; fi
  if [[ ! -x $tool ]]; then
    echo "FAIL: no module writer (tools/make_module; set QUAVMILL_MAKE_MODULE)" >&2
    exit 1
  fi
  "$tool" "$@"
}

#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's settings
# (scripts/env.sh: the prefix, the DLL overrides, the quiet debug channels),
# keeping any the environment sets. ctest runs every test program through it
# (cmake/toolchain-i686-mingw.cmake), so ctest works without env.sh sourced.
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
exec wine "$@"

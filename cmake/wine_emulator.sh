#!/bin/sh
# Runs a Windows program of the build under Wine, quietly and with UTF-8 names, in the
# build's own prefix, or in NAMECOPY_WINEPREFIX where that is set: Wine takes only a
# prefix its user owns, so a user who is not the build's owner brings one of its own.
# Usage: wine_emulator.sh PREFIX WINE PROGRAM [ARGUMENT...]
prefix=$1
wine=$2
shift 2
WINEPREFIX=${NAMECOPY_WINEPREFIX:-$prefix} WINEDEBUG=-all LC_ALL=C.UTF-8 exec "$wine" "$@"

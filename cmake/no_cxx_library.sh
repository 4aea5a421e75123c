#!/bin/sh
# Fails when the program holds any symbol of the C++ library: the program is meant to need the C
# library alone. Usage: no_cxx_library.sh PROGRAM
set -eu
symbols=$(nm "$1" | grep -E ' (_ZSt|_ZNSt|_ZNKSt|__cxa_|__gxx_|_Znw|_Zna|_ZdlPv|_ZdaPv)' || true)
if [ -n "$symbols" ]; then
  echo "$1 holds symbols of the C++ library:" >&2
  echo "$symbols" >&2
  exit 1
fi

#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are
# missing and we run as root (a fresh machine, CI).
#   build:      cmake g++ make, GoogleTest, CLI11 (command line), nlohmann-json
#               (JSON results), FLTK (desktop window), Eigen (peak fits),
#               xylib (diffractometer pattern files), spglib and gemmi (lattice
#               symmetry and space-group tables of NAME.lat)
#   tests:      Xvfb, xdotool, xwd and ImageMagick (desktop window under a
#               virtual display), rsvg-convert (SVG pictures), python3 with
#               jsonschema (JSON Schema check), clang with libFuzzer (fuzz targets)
set -euo pipefail
need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_file() { [ -e "$1" ]; }
have_cmd cmake || need+=(cmake)
have_cmd g++ || need+=(g++)
have_cmd make || need+=(make)
have_file /usr/include/gtest/gtest.h || need+=(libgtest-dev)
have_file /usr/include/CLI/CLI.hpp || need+=(libcli11-dev)
have_file /usr/include/nlohmann/json.hpp || need+=(nlohmann-json3-dev)
have_file /usr/include/FL/Fl.H || need+=(libfltk1.3-dev)
have_file /usr/include/eigen3/unsupported/Eigen/LevenbergMarquardt || need+=(libeigen3-dev)
have_file /usr/include/xylib/xylib.h || need+=(libxy-dev)
have_file /usr/include/spglib.h || need+=(libsymspg-dev)
have_file /usr/include/gemmi/symmetry.hpp || need+=(gemmi-dev)
have_cmd Xvfb || need+=(xvfb)
have_cmd xdotool || need+=(xdotool)
have_cmd xwd || need+=(x11-apps)
have_file /usr/bin/convert || need+=(imagemagick)
have_cmd rsvg-convert || need+=(librsvg2-bin)
have_file /usr/bin/python3 || need+=(python3)
/usr/bin/python3 -c 'import jsonschema' >/dev/null 2>&1 || need+=(python3-jsonschema)
have_cmd clang++ || need+=(clang)
compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null ||
  need+=(libclang-rt-dev)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
  else
    echo "missing packages: ${need[*]} (install them, or run this script as root)" >&2
    exit 1
  fi
fi

#!/bin/sh
# Builds and runs ab_compare: the distance transforms of git revision BASE against those of the
# working tree, both compiled into one program (namespaces tort_base and tort_head).
# Usage: bench/distance/ab_compare.sh BUILD_DIR BASE [benchmark options...]
# BUILD_DIR is a release build that holds the containers, output and sample-generator libraries.
# BASE_FLAGS and HEAD_FLAGS add compiler options to one version (e.g. HEAD_FLAGS=-mavx2).
set -eu
[ $# -ge 2 ] || { echo "usage: $0 BUILD_DIR BASE [benchmark options...]" >&2; exit 2; }
build=$(cd "$1" && pwd)
base=$2
shift 2
repo=$(git rev-parse --show-toplevel)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
CXX=${CXX:-g++}
flags="-std=c++20 -O3 -DNDEBUG"

# Copies distance/ of one version into $work/$1, moved to namespace tort_$1, and compiles it.
version() {
  mkdir -p "$work/$1/distance"
  for f in chamfer.h chamfer.cpp geodesic.h geodesic.cpp raster_transform.h raster_transform.cpp; do
    if [ "$1" = base ]; then
      git -C "$repo" show "$base:distance/$f" >"$work/$1/distance/$f"
    else
      cp "$repo/distance/$f" "$work/$1/distance/$f"
    fi
    sed -i "s/^namespace tort {/namespace tort_$1 { using namespace ::tort;/; \
s/^namespace tort::detail {/namespace tort_$1::detail { using namespace ::tort;/" \
      "$work/$1/distance/$f"
  done
  for f in chamfer geodesic raster_transform; do
    if [ "$1" = base ]; then extra=${BASE_FLAGS:-}; else extra=${HEAD_FLAGS:-}; fi
    # shellcheck disable=SC2086
    $CXX $flags $extra -I"$work/$1" -I"$repo" -c "$work/$1/distance/$f.cpp" -o "$work/$1/$f.o"
  done
}

version base
version head
$CXX $flags -I"$repo" "$repo/bench/distance/ab_compare.cpp" "$work"/base/*.o "$work"/head/*.o \
  "$build/tools/libtortuosity_samplegen.a" "$build/output/libtortuosity_output.a" \
  "$build/containers/libtortuosity_containers.a" -lbenchmark -lpthread -o "$work/ab_compare"
"$work/ab_compare" "$@"

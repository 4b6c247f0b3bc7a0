#!/usr/bin/env bash
# Installs the release build as a site would and checks what comes out: `cmake --install` with
# DESTDIR into a scratch prefix, the example built against that install, the installed programs
# (--version, a small measurement on a sample of the installed sample maker), then the Debian
# packages of `cpack -G DEB`: their contents, dependencies and the programs they hold, extracted
# into a scratch folder (nothing is installed into the system). Reuses build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
scripts/deps.sh --with-package
cmake --preset release >/dev/null
cmake --build --preset release -j"${JOBS:-3}"
build=$source/build/release
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
mpi=$([ -x "$build/app/tortuosity-mpi" ] && echo yes || echo no)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "install check: $*" >&2; exit 1; }

# The programs under PREFIX: no run path and no library of the build tree, the version line,
# and a measurement of a sample the installed sample maker writes.
check_programs() {
  local prefix=$1 run=$2
  local programs=(tortuosity tortuosity-make-sample)
  [ "$mpi" = yes ] && programs+=(tortuosity-mpi)
  for p in "${programs[@]}"; do
    [ -x "$prefix/bin/$p" ] || fail "$prefix/bin/$p is missing"
    if readelf -d "$prefix/bin/$p" | grep -Eq 'RPATH|RUNPATH'; then fail "$p has a run path"; fi
    if ldd "$prefix/bin/$p" | grep -q "not found" || ldd "$prefix/bin/$p" | grep -qF "$source"; then
      fail "$p: $(ldd "$prefix/bin/$p")"
    fi
  done
  for p in tortuosity $([ "$mpi" = yes ] && echo tortuosity-mpi); do
    [ "$("$prefix/bin/$p" --version)" = "tortuosity $version" ] || fail "$p --version"
    [ -f "$prefix/share/man/man1/$p.1" ] || fail "no man page $p.1"
    grep -q "\"tortuosity $version\"" "$prefix/share/man/man1/$p.1" || fail "$p.1 without $version"
  done
  mkdir -p "$run"
  (cd "$run" && "$prefix/bin/tortuosity-make-sample" sample.img 24 24 24 --seed 3 >/dev/null)
  cat >"$run/job.xml" <<'XML'
<Parameters>
  <IN Value="sample.img"/> <Type Value="Stratified"/> <nbStartPts Value="8"/> <Seed Value="1"/>
  <Export Value="result.txt"/> <OUT Value="mean.img"/> <ExportJSON Value="result.json"/>
</Parameters>
XML
  (cd "$run" && "$prefix/bin/tortuosity" job.xml >console.txt 2>errors.txt) ||
    fail "the measurement in $run ended with $?: $(cat "$run/errors.txt")"
  [ -s "$run/result.txt" ] && [ -s "$run/mean.img" ] || fail "no result file or image"
  grep -q "\"version\": \"$version\"" "$run/result.json" || fail "the JSON document's version"
}

# The example against the CMake package under PREFIX, and its M-scalar line.
check_example() {
  local prefix=$1 dir=$2
  cmake -S "$source/examples/measure_in_memory" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$dir" >/dev/null
  "$dir/measure_in_memory" | grep -Eq '^M-scalar of radius 0: [0-9]+\.[0-9]+ over [0-9]+ starting points$' ||
    fail "the example against $prefix"
}

echo "== cmake --install with DESTDIR"
DESTDIR="$scratch/root" cmake --install "$build" --prefix /opt/tortuosity >/dev/null
prefix=$scratch/root/opt/tortuosity
for f in include/tortuosity/measurement/measure.h lib/cmake/tortuosity/tortuosityConfig.cmake \
         lib/cmake/tortuosity/tortuosityConfigVersion.cmake share/doc/tortuosity/README.md \
         share/doc/tortuosity/CHANGELOG.md; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
if grep -rqF "$source" "$prefix/lib/cmake"; then fail "the CMake package names the source tree"; fi
check_example "$prefix" "$scratch/example"
check_programs "$prefix" "$scratch/run"

echo "== cpack -G DEB"
(cd "$build" && cpack -G DEB -B "$scratch/packages" >/dev/null)
debs=("$scratch/packages"/*.deb)
packages=(tortuosity libtortuosity-dev)
[ "$mpi" = yes ] && packages+=(tortuosity-mpi)
[ ${#debs[@]} -eq ${#packages[@]} ] || fail "expected ${packages[*]}, got ${debs[*]}"
deb() { echo "$scratch/packages/$1_${version}_$(dpkg --print-architecture).deb"; }
for p in "${packages[@]}"; do
  [ -f "$(deb "$p")" ] || fail "no package $p"
  [ "$(dpkg-deb -f "$(deb "$p")" Version)" = "$version" ] || fail "$p's version"
  if dpkg-deb -c "$(deb "$p")" | awk '{print $6}' | grep -v '^\./usr/'; then
    fail "$p installs outside /usr"
  fi
  dpkg-deb -x "$(deb "$p")" "$scratch/deb"
done
depends=$(dpkg-deb -f "$(deb tortuosity)" Depends)
for lib in libtiff libpugixml; do
  [[ $depends == *$lib* ]] || fail "tortuosity does not depend on $lib: $depends"
done
if [ "$mpi" = yes ]; then
  [[ $(dpkg-deb -f "$(deb tortuosity-mpi)" Depends) == *libopenmpi* ]] || fail "tortuosity-mpi's dependencies"
  [ "$(dpkg-deb -f "$(deb tortuosity-mpi)" Recommends)" = openmpi-bin ] || fail "tortuosity-mpi's recommendation"
fi
# The packages hold the same tree as the install, under /usr.
(cd "$prefix" && find . -type f | sort) >"$scratch/installed.txt"
(cd "$scratch/deb/usr" && find . -type f | sort) >"$scratch/packaged.txt"
diff "$scratch/installed.txt" "$scratch/packaged.txt" || fail "the packages' tree is not the install's"
check_example "$scratch/deb/usr" "$scratch/example-deb"
check_programs "$scratch/deb/usr" "$scratch/run-deb"
echo "ok: installed and packaged tortuosity $version (${packages[*]})"

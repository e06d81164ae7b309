#!/usr/bin/env bash
# Cross-builds, for 64-bit Windows, the libraries and the encoder that the
# Windows build of Duetwave links and ships: Qt 6 (Core, Gui, Widgets, Test and
# the Windows platform plugin), libmpg123, libsoxr, libopenmpt, FFmpeg's
# libraries with the audio formats Duetwave reads, the codec libraries they
# wrap, GoogleTest and libsndfile for the tests, and lame.exe. Everything comes
# from Debian's own source packages (apt-get source), built with Debian's
# MinGW-w64 compilers and checked with Wine.
#
# Usage: tools/build-windows.sh [--libraries] [DIR]     (default: build-windows)
#
# The libraries go to a cache folder of the machine, outside any checkout, so
# that every checkout and every CI run on the machine finds them:
# DUETWAVE_WINDOWS_CACHE (default /var/cache/duetwave-windows). Then it builds
# the programs: DIR/host, the Debian build (whose samples,
# art and manual the Windows build ships, the same bytes, and whose mixes
# tools/test-windows.sh compares), and DIR/program, the Windows build and
# the installer DIR/program/duetwave-VERSION-setup.exe, with the tests that
# tools/test-windows.sh runs under Wine (DUETWAVE_WINDOWS_TESTS=OFF leaves
# them out).
#
# The libraries are in CACHE/deps-KEY, where KEY is made of the source
# packages' versions, the compiler's and host Qt's versions and the build
# settings below; CACHE/deps links to the newest complete one, and so does
# DIR/deps, where cmake/mingw-w64.cmake looks by default (DUETWAVE_WINDOWS_DEPS
# names another). A run that finds its cache complete only checks it. Each
# library is marked built as it is installed, so a run that is stopped goes
# on where it stopped the next time, and only the library it was building is
# built again. Downloaded sources are kept in CACHE/sources for the next key;
# the build trees are removed as each library is installed.
#
# --libraries builds (or checks) the cache alone. DUETWAVE_WINDOWS_BUDGET=
# SECONDS starts no library once that many seconds have gone since the start
# and then ends with status 75 if the cache is still incomplete, for CI runs
# that must end in time. DUETWAVE_JOBS sets the parallel jobs (default 2);
# DUETWAVE_WINDOWS_ONLY="PACKAGE ..." builds only those source packages, for
# work on one of them.
set -euo pipefail
cd "$(dirname "$0")/.."
source_tree=$PWD
libraries_only=false
if [[ ${1:-} == --libraries ]]; then
  libraries_only=true
  shift
fi
dir=${1:-build-windows}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
jobs=${DUETWAVE_JOBS:-2}
budget=${DUETWAVE_WINDOWS_BUDGET:-}
say() { echo "build-windows.sh: $*"; }
if [[ -n $budget && ! $budget =~ ^[0-9]+$ ]]; then
  echo "build-windows.sh: DUETWAVE_WINDOWS_BUDGET must be a number of seconds, not '$budget'" >&2
  exit 2
fi
cache=${DUETWAVE_WINDOWS_CACHE:-/var/cache/duetwave-windows}
if ! mkdir -p "$cache" 2>/dev/null || [[ ! -w $cache ]]; then
  echo "build-windows.sh: cannot write the library cache $cache; run as root, or name a folder of yours with DUETWAVE_WINDOWS_CACHE=DIR" >&2
  exit 1
fi
cache=$(cd "$cache" && pwd)

host=x86_64-w64-mingw32
# What cross-building and checking it needs, by Debian package name.
tool_packages=(
  g++-mingw-w64-x86-64-posix
  wine wine64 nsis xvfb xauth
  cmake ninja-build make pkg-config nasm perl dpkg-dev bzip2 xz-utils
  qt6-base-dev qt6-base-dev-tools
)
# The source packages, in the order they are built (each may use those
# before it; Qt, the longest, first).
source_packages=(
  qt6-base zlib libogg libvorbis opus speex mpg123 libsoxr libopenmpt ffmpeg
  googletest libsndfile lame
)

as_root=()
if ((EUID != 0)) && command -v sudo >/dev/null; then as_root=(sudo); fi
need_root() {
  if ((EUID != 0)) && ((${#as_root[@]} == 0)); then
    echo "build-windows.sh: $1 and there is no sudo; run as root: $source_tree/tools/build-windows.sh${2:+ $2}" >&2
    exit 1
  fi
}
apt_get=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get)

missing=()
for p in "${tool_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Whether the package lists are as fresh as the entries; adding an entry
# makes them stale.
fresh_lists=true
if ((${#missing[@]} > 0)); then
  need_root "${#missing[@]} Debian packages are missing (${missing[*]})" "$*"
  say "updating the package lists"
  "${apt_get[@]}" update
  say "installing ${#missing[@]} packages and what they depend on: ${missing[*]}"
  "${apt_get[@]}" install -y --no-install-recommends "${missing[@]}"
fi

# apt-get source needs a deb-src entry beside each deb entry of the release
# in Debian's main archive (the release and its updates; the security
# archive's pool serves no sources through the mirror these machines reach,
# and a source that cannot be fetched would stop the build). Add those that
# are missing, in the form the machine's own entries take (deb822 .sources
# files or one-line .list files).
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
missing_sources() {
  # Prints "FORMAT URI SUITE COMPONENTS SIGNED-BY" for each deb entry of the
  # release that has no deb-src entry for the same URI and suite.
  local files=()
  [[ -f /etc/apt/sources.list ]] && files+=(/etc/apt/sources.list)
  shopt -s nullglob
  files+=(/etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources)
  shopt -u nullglob
  ((${#files[@]} > 0)) || return 0
  awk -v codename="$codename" '
    function suite_ok(s) { return s == codename || s == codename "-updates" }
    function entry(type, uri, suite, comps, signed, form) {
      sub(/\/$/, "", uri)
      if (type == "deb-src") have[uri " " suite] = 1
      else if (type == "deb" && suite_ok(suite) && !((uri " " suite) in wanted)) {
        wanted[uri " " suite] = form " " uri " " suite " " comps " " (signed == "" ? "-" : signed)
        order[++n] = uri " " suite
      }
    }
    function flush(   i, j, t, u, s) {
      if (enabled) for (i = 1; i <= nt; i++) for (j = 1; j <= nu; j++) for (s = 1; s <= ns; s++)
        entry(types[i], uris[j], suites[s], comps, signed, "deb822")
      nt = nu = ns = 0; comps = ""; signed = ""; enabled = 1
    }
    FNR == 1 { flush(); deb822 = FILENAME ~ /\.sources$/ }
    deb822 && /^[ \t]*$/ { flush(); next }
    /^[ \t]*#/ { next }
    deb822 {
      key = tolower($1)
      if (key == "types:") for (i = 2; i <= NF; i++) types[++nt] = $i
      else if (key == "uris:") for (i = 2; i <= NF; i++) uris[++nu] = $i
      else if (key == "suites:") for (i = 2; i <= NF; i++) suites[++ns] = $i
      else if (key == "components:") { comps = $2; for (i = 3; i <= NF; i++) comps = comps "," $i }
      else if (key == "signed-by:") signed = $2
      else if (key == "enabled:") enabled = tolower($2) != "no"
      next
    }
    $1 == "deb" || $1 == "deb-src" {
      i = 2; signed = ""
      if ($2 ~ /^\[/) {
        for (; i <= NF; i++) {
          if ($i ~ /^\[?signed-by=/) { signed = $i; sub(/^\[?signed-by=/, "", signed); sub(/\]$/, "", signed) }
          if ($i ~ /\]$/) { i++; break }
        }
      }
      comps = $(i + 2); for (k = i + 3; k <= NF; k++) comps = comps "," $k
      entry($1, $i, $(i + 1), comps, signed, "oneline")
    }
    END {
      flush()
      for (k = 1; k <= n; k++) if (!(order[k] in have)) print wanted[order[k]]
    }' "${files[@]}"
}
mapfile -t lacking < <(missing_sources)
if ((${#lacking[@]} > 0)); then
  need_root "the package sources have no deb-src entry for ${#lacking[@]} of the release's archives" "$*"
  read -r form _ <<<"${lacking[0]}"
  if [[ $form == deb822 ]]; then
    list=/etc/apt/sources.list.d/duetwave-deb-src.sources
    for line in "${lacking[@]}"; do
      read -r _ uri suite comps signed <<<"$line"
      printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n' "$uri" "$suite" "${comps//,/ }"
      [[ $signed == - ]] || printf 'Signed-By: %s\n' "$signed"
      echo
    done | "${as_root[@]}" tee -a "$list" >/dev/null
  else
    list=/etc/apt/sources.list.d/duetwave-deb-src.list
    for line in "${lacking[@]}"; do
      read -r _ uri suite comps signed <<<"$line"
      options=""
      [[ $signed == - ]] || options="[signed-by=$signed] "
      echo "deb-src $options$uri $suite ${comps//,/ }"
    done | "${as_root[@]}" tee -a "$list" >/dev/null
  fi
  say "added ${#lacking[@]} deb-src entries to $list"
  fresh_lists=false
fi
# The versions apt-get source would fetch, without fetching them.
print_uris() { apt-get source --print-uris "${source_packages[@]}" 2>/dev/null; }
if [[ $fresh_lists == false ]] || ! uris=$(print_uris) ||
  (($(grep -c '\.dsc' <<<"$uris") < ${#source_packages[@]})); then
  need_root "the source package lists are not there yet" "$*"
  say "updating the package lists"
  "${apt_get[@]}" update
  uris=$(print_uris)
fi
declare -A dsc version
for p in "${source_packages[@]}"; do
  dsc[$p]=$(awk -v p="$p" '$2 ~ "^" p "_.*\\.dsc$" { print $2; exit }' <<<"$uris")
  if [[ -z ${dsc[$p]} ]]; then
    echo "build-windows.sh: apt-get source cannot find the source package $p; check the deb-src entries and run apt-get update" >&2
    exit 1
  fi
  version[$p]=${dsc[$p]#"${p}_"}
  version[$p]=${version[$p]%.dsc}
done

# Qt for Windows is built with the host's Qt tools, which must be of its
# version.
qt_host_upstream=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
qt_host_upstream=${qt_host_upstream#*:}
if [[ ${qt_host_upstream%%[+-]*} != "${version[qt6-base]%%[+-]*}" ]]; then
  echo "build-windows.sh: the host's Qt tools (qt6-base-dev-tools $qt_host_upstream) are not of the version of the qt6-base source (${version[qt6-base]}); upgrade the machine's packages (apt-get upgrade)" >&2
  exit 1
fi

export PATH=/usr/bin:/bin:/usr/sbin:/sbin
export LC_ALL=C.UTF-8
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS PKG_CONFIG_PATH
cc=$host-gcc-posix
cxx=$host-g++-posix
# Release code without debugging symbols. Every library is a DLL of its own,
# as the program folder ships them; lame.exe alone is linked statically.
common_cflags="-O2 -g0"

# Each library is built by a function of its own; the key covers their text,
# so changing how one is built makes a new cache.
autotools_build() { # SOURCE_DIR CONFIGURE_OPTIONS...
  local src=$1
  shift
  mkdir -p "$work/build"
  # An empty PKG_CONFIG_PATH, so that only the cache's packages are found.
  # shellcheck disable=SC1007
  (cd "$work/build" && "$src/configure" --host=$host --prefix="$prefix" \
    --enable-shared --disable-static CC="$cc" CXX="$cxx" \
    CFLAGS="$common_cflags" CXXFLAGS="$common_cflags" \
    PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH= "$@" >configure.log 2>&1) ||
    { tail -30 "$work/build/configure.log" >&2; return 1; }
  make -C "$work/build" -j"$jobs" >"$work/build/make.log" 2>&1 ||
    { tail -40 "$work/build/make.log" >&2; return 1; }
  make -C "$work/build" install-strip >>"$work/build/make.log" 2>&1 ||
    make -C "$work/build" install >>"$work/build/make.log" 2>&1
}
cmake_build() { # SOURCE_DIR CMAKE_OPTIONS...
  local src=$1
  shift
  cmake -S "$src" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$source_tree/cmake/mingw-w64.cmake" \
    -DDUETWAVE_WINDOWS_DEPS="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="$common_cflags -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELEASE="$common_cflags -DNDEBUG" "$@" >"$work/configure.log" 2>&1 ||
    { tail -30 "$work/configure.log" >&2; return 1; }
  cmake --build "$work/build" -j"$jobs" >"$work/build.log" 2>&1 ||
    { grep -m5 -B2 -A10 'error' "$work/build.log" >&2 || tail -40 "$work/build.log" >&2; return 1; }
  cmake --install "$work/build" --strip >>"$work/build.log" 2>&1
}

build_zlib() {
  # Debian's repacked source has neither zlib's MinGW makefile nor the
  # resource file its CMake build wants there, so the DLL is linked here from
  # the objects zlib's own makefile lists, with the name MinGW's zlib has.
  local object objects=() zversion
  mkdir -p "$work/build" "$prefix/bin" "$prefix/lib/pkgconfig" "$prefix/include"
  for object in adler32 crc32 deflate infback inffast inflate inftrees trees zutil \
    compress uncompr gzclose gzlib gzread gzwrite; do
    "$cc" $common_cflags -D_LARGEFILE64_SOURCE=1 -I"$src" -c "$src/$object.c" \
      -o "$work/build/$object.o" || return 1
    objects+=("$work/build/$object.o")
  done
  "$cc" -shared -s -o "$prefix/bin/zlib1.dll" "${objects[@]}" \
    -Wl,--out-implib,"$prefix/lib/libz.dll.a" || return 1
  cp "$src/zlib.h" "$src/zconf.h" "$prefix/include/" || return 1
  zversion=$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$src/zlib.h")
  sed -e "s|@prefix@|$prefix|; s|@exec_prefix@|\${prefix}|; s|@libdir@|\${exec_prefix}/lib|" \
    -e "s|@sharedlibdir@|\${libdir}|; s|@includedir@|\${prefix}/include|; s|@VERSION@|$zversion|" \
    "$src/zlib.pc.in" >"$prefix/lib/pkgconfig/zlib.pc"
}
build_libogg() { autotools_build "$src"; }
build_libvorbis() { autotools_build "$src" --disable-docs --disable-examples --disable-oggtest; }
build_opus() {
  # Custom modes as Debian has them. Its configure script fortifies the
  # string functions unless told otherwise; under MinGW their checked
  # versions are in libssp, one more DLL, which no other library here needs.
  autotools_build "$src" --disable-doc --disable-extra-programs --enable-custom-modes \
    CPPFLAGS=-D_FORTIFY_SOURCE=0
}
build_speex() { autotools_build "$src" --disable-binaries; }
build_mpg123() {
  # The decoders Debian's amd64 build has. Its programs are not wanted.
  autotools_build "$src" --with-cpu=x86-64 --disable-modules
  rm -f "$prefix"/bin/mpg123*.exe "$prefix"/bin/out123.exe
}
build_libsoxr() {
  cmake_build "$src" -DBUILD_SHARED_LIBS=ON -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF \
    -DWITH_OPENMP=OFF -DWITH_LSR_BINDINGS=OFF
  # Its build writes soxr.pc everywhere but on Windows.
  mkdir -p "$prefix/lib/pkgconfig"
  printf '%s\n' "prefix=$prefix" 'libdir=${prefix}/lib' 'includedir=${prefix}/include' '' \
    'Name: soxr' 'Description: High quality, one-dimensional sample-rate conversion library' \
    "Version: ${version[libsoxr]%%-*}" 'Libs: -L${libdir} -lsoxr' 'Cflags: -I${includedir}' \
    >"$prefix/lib/pkgconfig/soxr.pc"
}
build_libopenmpt() {
  # The library with what Debian's has for the modules' compressed samples
  # (MP3 through libmpg123, Vorbis, zlib); no player, no audio output.
  autotools_build "$src" --disable-openmpt123 --disable-examples --disable-tests \
    --disable-doxygen-doc --without-portaudio --without-portaudiocpp --without-pulseaudio \
    --without-sndfile --without-flac
}
build_ffmpeg() {
  # Only what the decoding layer asks of FFmpeg: the containers and codecs of
  # the formats it reads, through its own I/O (no protocols), with the codecs'
  # reference libraries where FFmpeg wraps them (FFmpeg's own Opus decoder
  # would need libswresample), and libopenmpt's probe so that a module is
  # known as one as on Debian.
  local demuxers=(aac ac3 aiff ape asf au avi caf dts eac3 flac flv libopenmpt matroska mov
    mp3 mpc mpc8 mpegps mpegts ogg tta w64 wav wv)
  local decoders=(aac aac_latm ac3 eac3 alac ape dca flac mp1 mp1float mp2 mp2float mp3
    mp3float mpc7 mpc8 libopus vorbis libvorbis libspeex tta wavpack wmav1 wmav2 wmapro
    wmalossless adpcm_ima_wav adpcm_ms pcm_alaw pcm_mulaw pcm_u8 pcm_s8 pcm_s16le pcm_s16be
    pcm_s24le pcm_s24be pcm_s32le pcm_s32be pcm_f32le pcm_f32be pcm_f64le pcm_f64be)
  local parsers=(aac aac_latm ac3 dca flac mpegaudio opus vorbis)
  local IFS=,
  mkdir -p "$work/build"
  # shellcheck disable=SC1007
  (cd "$work/build" && PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH= \
    "$src/configure" --prefix="$prefix" --target-os=mingw32 --arch=x86_64 \
    --cross-prefix=$host- --cc="$cc" --cxx="$cxx" --pkg-config=pkg-config \
    --enable-shared --disable-static --disable-autodetect --enable-w32threads \
    --disable-programs --disable-doc --disable-debug --disable-network \
    --disable-avdevice --disable-avfilter --disable-swscale --disable-swresample \
    --disable-postproc --disable-everything \
    --enable-zlib --enable-libopus --enable-libvorbis --enable-libspeex --enable-libopenmpt \
    --enable-demuxer="${demuxers[*]}" --enable-decoder="${decoders[*]}" \
    --enable-parser="${parsers[*]}" --extra-cflags="$common_cflags" \
    >configure.log 2>&1) || { tail -30 "$work/build/configure.log" >&2; return 1; }
  make -C "$work/build" -j"$jobs" >"$work/build/make.log" 2>&1 ||
    { tail -40 "$work/build/make.log" >&2; return 1; }
  make -C "$work/build" install >>"$work/build/make.log" 2>&1
  "$host-strip" --strip-unneeded "$prefix"/bin/av*.dll
}
build_qt6_base() {
  # Qt against the host's tools of the same version (moc, rcc, uic), with
  # only what the window uses; tablet events need Wintab's header, which
  # Debian's repacked source leaves out. Fonts are Windows' own (DirectWrite),
  # so FreeType is left out too.
  cmake_build "$src" -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DQT_BUILD_BENCHMARKS=OFF -DQT_GENERATE_SBOM=OFF \
    -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_opengl=OFF -DINPUT_opengl=no \
    -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF \
    -DFEATURE_xml=OFF -DFEATURE_tabletevent=OFF -DFEATURE_testlib=ON \
    -DFEATURE_png=ON -DFEATURE_system_png=OFF -DFEATURE_jpeg=ON -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_freetype=OFF -DFEATURE_icu=OFF -DFEATURE_zstd=OFF
}
build_googletest() {
  cmake_build "$src" -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON -Dgtest_force_shared_crt=ON
}
build_libsndfile() {
  # The test fixtures' writer: the formats of its own, no external codecs.
  cmake_build "$src" -DBUILD_SHARED_LIBS=ON -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_TESTING=OFF -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF -DINSTALL_MANPAGES=OFF \
    -DENABLE_CPACK=OFF -DBUILD_REGTEST=OFF -DCMAKE_DISABLE_FIND_PACKAGE_ALSA=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_Sqlite3=ON -DCMAKE_DISABLE_FIND_PACKAGE_Speex=ON
}
build_lame() {
  # The encoder as one program with nothing beside it but Windows' C runtime.
  # Its wide-character entry point, which opens files by their Unicode names,
  # is left out of MinGW builds; without it a name outside the ANSI code page
  # cannot be encoded to, so it is switched on (linked with -municode, which
  # configure's test programs, having main, must do without).
  perl -0pi -e 's|#if defined\( _WIN32 \) && !defined\(__MINGW32__\)\n(/\* Idea for unicode support)|#if defined( _WIN32 )\n$1| or die "lame: no wide-character entry point to switch on\n"' \
    "$src/frontend/main.c"
  mkdir -p "$work/build" "$prefix/bin"
  (cd "$work/build" && "$src/configure" --host=$host --prefix="$work/lame" \
    --disable-shared --enable-static --disable-gtktest --with-fileio=lame CC="$cc" \
    CFLAGS="$common_cflags" LDFLAGS=-static >configure.log 2>&1) ||
    { tail -30 "$work/build/configure.log" >&2; return 1; }
  make -C "$work/build" -j"$jobs" LDFLAGS="-static -municode" >"$work/build/make.log" 2>&1 ||
    { tail -40 "$work/build/make.log" >&2; return 1; }
  "$host-strip" -o "$prefix/bin/lame.exe" "$work/build/frontend/lame.exe"
}

# The key: the versions of the sources and of the tools that build them, and
# the build functions themselves.
compiler_version=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
qt_host_version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
settings() {
  echo "compiler $compiler_version; host Qt $qt_host_version; $common_cflags"
  for p in "${source_packages[@]}"; do echo "$p ${version[$p]}"; done
  declare -f autotools_build cmake_build
  for p in "${source_packages[@]}"; do declare -f "build_${p//-/_}"; done
  # The toolchain file builds the CMake-built libraries too.
  grep -v '^ *#' "$source_tree/cmake/mingw-w64.cmake"
}
key=$(settings | sha256sum | cut -c1-12)
prefix=${DUETWAVE_WINDOWS_DEPS:-$cache/deps-$key}
mkdir -p "$prefix/.built"
settings >"$prefix/.settings"

fetch() { # PACKAGE: unpacks the source, with Debian's patches, into $src
  local p=$1
  local downloads=$cache/sources/$p
  if [[ ! -f $downloads/${dsc[$p]} ]]; then
    say "fetching the source of $p ${version[$p]}"
    # Into a folder of its own, the .dsc moved out last: a run stopped while
    # downloading leaves nothing that looks like a whole source.
    local partial=$downloads/partial
    rm -rf "$partial"
    mkdir -p "$partial"
    # By name: the .dsc names the version without its epoch. It is the one
    # --print-uris named above. The mirror lacks some upstream signatures
    # (.asc), which dpkg-source can do without: apt has checked every file
    # against the archive's signed index.
    if ! (cd "$partial" && apt-get source --download-only "$p" >../download.log 2>&1) &&
      grep '^E: Failed to fetch [a-z]*:' "$downloads/download.log" | grep -qv '\.asc '; then
      tail -5 "$downloads/download.log" >&2
      return 1
    fi
    [[ -f $partial/${dsc[$p]} ]] || { tail -5 "$downloads/download.log" >&2; return 1; }
    find "$partial" -maxdepth 1 -type f ! -name "${dsc[$p]}" -exec mv -f -t "$downloads" {} +
    mv -f "$partial/${dsc[$p]}" "$downloads/"
    rm -rf "$partial"
  fi
  src=$work/src
  (cd "$downloads" && dpkg-source --no-check -x "${dsc[$p]}" "$src" >/dev/null)
}

total_start=$SECONDS
built=0
out_of_time=false
for p in "${source_packages[@]}"; do
  stamp=$prefix/.built/$p
  [[ -f $stamp ]] && continue
  if [[ -n ${DUETWAVE_WINDOWS_ONLY:-} && " $DUETWAVE_WINDOWS_ONLY " != *" $p "* ]]; then continue; fi
  if [[ -n $budget ]] && ((SECONDS >= budget)); then
    out_of_time=true
    break
  fi
  start=$SECONDS
  work=$cache/work/$p
  rm -rf "$work"
  mkdir -p "$work"
  fetch "$p"
  say "building $p ${version[$p]}"
  # In a subshell of its own, so that any failing command fails the build
  # (errexit does not reach into a function called as a condition).
  set +e
  (
    set -e
    "build_${p//-/_}"
  )
  status=$?
  set -e
  if ((status != 0)); then
    echo "build-windows.sh: building $p failed; its logs are in $work" >&2
    exit 1
  fi
  rm -rf "$work"
  echo "$((SECONDS - start)) s" >"$stamp"
  say "built $p in $((SECONDS - start)) s"
  built=$((built + 1))
done
rmdir "$cache/work" 2>/dev/null || true

# The C++ and threads runtime of the compiler, which every C++ DLL here needs.
mkdir -p "$prefix/bin"
for runtime in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  if [[ ! -f $prefix/bin/$runtime ]]; then
    cp "$($cxx -print-file-name="$runtime")" "$prefix/bin/$runtime"
  fi
done
((built == 0)) || say "built $built of the libraries in $((SECONDS - total_start)) s"
lacking=()
for p in "${source_packages[@]}"; do [[ -f $prefix/.built/$p ]] || lacking+=("$p"); done
if ((${#lacking[@]} > 0)); then
  say "the cache $prefix still lacks ${lacking[*]}"
  if [[ $out_of_time == true ]]; then
    say "stopped after the budget of $budget s; the next run goes on from here"
    exit 75
  fi
  exit 0
fi
# The newest complete cache is the one the toolchain file finds; older ones
# are of no more use.
if [[ -z ${DUETWAVE_WINDOWS_DEPS:-} ]]; then
  ln -sfn "$(basename "$prefix")" "$cache/deps"
  for old in "$cache"/deps-*; do
    [[ $old == "$prefix" || ! -d $old ]] || { rm -rf "$old" && say "removed the older cache $old"; }
  done
fi
say "the cache $prefix is complete: $(du -sh "$prefix" | cut -f1)"
# Where the toolchain file looks when it is not told, unless that is the
# cache itself.
[[ $dir/deps -ef $prefix ]] || ln -sfn "$prefix" "$dir/deps"
[[ -z ${DUETWAVE_WINDOWS_ONLY:-} && $libraries_only == false ]] || exit 0

# The programs, from the sources of this tree.
programs_start=$SECONDS
say "building the Debian programs in $dir/host"
"$source_tree/tools/install-deps.sh" --test
cmake -S "$source_tree" -B "$dir/host" -DCMAKE_BUILD_TYPE=Release >"$dir/host-configure.log" 2>&1 ||
  { tail -20 "$dir/host-configure.log" >&2; exit 1; }
cmake --build "$dir/host" -j"$jobs" --target programs >"$dir/host-build.log" 2>&1 ||
  { grep -m5 -A10 'error' "$dir/host-build.log" >&2 || tail -30 "$dir/host-build.log" >&2; exit 1; }
say "building the Windows programs and the installer in $dir/program"
cmake -S "$source_tree" -B "$dir/program" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$source_tree/cmake/mingw-w64.cmake" -DDUETWAVE_WINDOWS_DEPS="$prefix" \
  -DDUETWAVE_HOST_PROGRAM_DIR="$dir/host/program" -DDUETWAVE_TESTS="${DUETWAVE_WINDOWS_TESTS:-ON}" \
  >"$dir/program-configure.log" 2>&1 || { tail -20 "$dir/program-configure.log" >&2; exit 1; }
cmake --build "$dir/program" -j"$jobs" >"$dir/program-build.log" 2>&1 ||
  { grep -m5 -A10 'error' "$dir/program-build.log" >&2 || tail -30 "$dir/program-build.log" >&2; exit 1; }
cmake --build "$dir/program" --target installer >>"$dir/program-build.log" 2>&1 ||
  { tail -30 "$dir/program-build.log" >&2; exit 1; }
setup=$(ls "$dir"/program/duetwave-*-setup.exe)
say "built the programs in $((SECONDS - programs_start)) s; the installer: $setup ($(du -h "$setup" | cut -f1))"
say "test them under Wine with: tools/test-windows.sh $dir"

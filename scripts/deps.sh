#!/usr/bin/env bash
# Builds the libraries quorvel links, from Debian's source packages, into a
# prefix cached outside the checkout, for one target: 64-bit Windows (with
# mingw-w64) or x86-64 Linux (the self-contained programs of
# scripts/build-linux.sh). One recipe serves both; the steps differ only
# where the targets do. The prefix is named by a hash of this recipe, the
# source versions it would build and the toolchain's versions, so a change
# here or a Debian update (a security fix) builds a fresh one. Beside the
# prefix, debian-sources.txt names every source package and version it was
# built from.
# Usage: scripts/deps.sh windows|linux   (prints the prefix on stdout)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
target=${1:-}
cache=${QUORVEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel}
packages=(nlohmann-json3 googletest utf8proc re2 libidn2 libpsl openssl curl libmicrohttpd freetype
          poppler icu)
case $target in
  windows)
    toolchain=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
               mingw-w64-x86-64-dev libz-mingw-w64-dev icu-devtools publicsuffix unicode-data)
    recipe=("$here/deps.sh" "$here/windows/toolchain.cmake" "$here/deps/iconv/"*)
    recipe_hash=${QUORVEL_WINDOWS_DEPS_ID:-} ;;
  linux)
    toolchain=(gcc-12 g++-12 binutils libc6-dev libstdc++-12-dev zlib1g-dev icu-devtools publicsuffix
               unicode-data)
    recipe=("$here/deps.sh" "$here/deps/iconv/"*)
    recipe_hash=${QUORVEL_LINUX_DEPS_ID:-} ;;
  *) echo "usage: deps.sh windows|linux" >&2; exit 2 ;;
esac
if [[ -z $recipe_hash ]]; then
  recipe_hash=$({ cat "${recipe[@]}"
                  "$here/debian-source.sh" --versions "${packages[@]}"
                  dpkg-query -W -f='${Package} ${Version}\n' "${toolchain[@]}"; } | sha256sum | cut -c1-16)
fi
root=$cache/$target-deps/$recipe_hash
prefix=$root/prefix
if [[ -f $root/done ]]; then echo "$prefix"; exit 0; fi

jobs=$(nproc)
work=$root/work
mkdir -p "$prefix" "$work"
log() { echo "$target deps: $*" >&2; }
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig:$prefix/share/pkgconfig
unset PKG_CONFIG_PATH
if [[ $target == windows ]]; then
  host=x86_64-w64-mingw32
  export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib
else
  # Debian's own compiler; the C library and zlib come from this machine's
  # static archives (libc6-dev, zlib1g-dev) at the programs' link.
  host=x86_64-linux-gnu
  export CC=gcc CXX=g++ AR=ar RANLIB=ranlib
  zlib=(-DZLIB_LIBRARY=/usr/lib/$host/libz.a -DZLIB_INCLUDE_DIR=/usr/include)
fi
# Source paths in the libraries (assertion texts) name no folder of this
# machine, so the programs come out the same wherever they are built.
map=-ffile-prefix-map=$root=/quorvel-deps
export CFLAGS="-O2 $map" CXXFLAGS="-O2 $map"

# Unpacks Debian's source of $1 (with Debian's patches) into $work/$1 and
# sets src to it. Every file the build writes carries the time of the
# source's last changelog entry (SOURCE_DATE_EPOCH), never the time of the
# build, and the package's name and version go into the prefix's record of
# the sources it was built from.
debian_source() {
  local pkg=$1 dsc version
  [[ " ${packages[*]} " == *" $pkg "* ]] || { log "$pkg is missing from the packages list"; exit 1; }
  dsc=$("$here/debian-source.sh" "$pkg")
  rm -rf "$work/$pkg"
  dpkg-source --no-check -x "$dsc" "$work/$pkg" >/dev/null
  src=$work/$pkg
  version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
  SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Timestamp)
  export SOURCE_DATE_EPOCH
  mkdir -p "$root/sources"
  echo "$pkg $version" >"$root/sources/$pkg"
}

stamp() { [[ -f $root/stamp-$1 ]]; }
done_with() { touch "$root/stamp-$1"; log "$1 built"; }

cmake_build() {  # source dir, build dir, cmake args...
  local src=$1 bld=$2 target_args; shift 2
  if [[ $target == windows ]]; then
    target_args=(-DCMAKE_TOOLCHAIN_FILE="$here/windows/toolchain.cmake" -DQUORVEL_WINDOWS_PREFIX="$prefix")
  else
    # The prefix's libraries before this machine's; zlib's static archive.
    target_args=(-DCMAKE_PREFIX_PATH="$prefix" "${zlib[@]}")
  fi
  cmake -S "$src" -B "$bld" -G Ninja "${target_args[@]}" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF "$@" >"$bld.log" 2>&1 || { tail -30 "$bld.log" >&2; exit 1; }
  cmake --build "$bld" -j "$jobs" >>"$bld.log" 2>&1 || { tail -30 "$bld.log" >&2; exit 1; }
  cmake --install "$bld" >>"$bld.log" 2>&1
}

autotools_build() {  # source dir, configure args...
  local src=$1; shift
  # (On Linux the host is this machine's own: a native build.)
  (cd "$src" && ./configure --host=$host --prefix="$prefix" --enable-static --disable-shared "$@" \
     >build.log 2>&1 && make -j "$jobs" >>build.log 2>&1 && make install >>build.log 2>&1) ||
    { tail -30 "$src/build.log" >&2; exit 1; }
}

if ! stamp nlohmann-json; then
  debian_source nlohmann-json3
  cmake_build "$src" "$work/nlohmann-json.build" -DJSON_BuildTests=OFF -DJSON_Install=ON
  done_with nlohmann-json
fi

if ! stamp googletest; then
  debian_source googletest
  cmake_build "$src" "$work/googletest.build" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  done_with googletest
fi

if ! stamp utf8proc; then
  debian_source utf8proc
  cmake_build "$src" "$work/utf8proc.build" -DUTF8PROC_INSTALL=ON -DUTF8PROC_ENABLE_TESTING=OFF
  done_with utf8proc
fi

if ! stamp re2; then
  # Debian's source leaves out the generated tables; they are made from the
  # unicode-data package, as Debian's own build does.
  debian_source re2
  (cd "$src" && perl re2/make_perl_groups.pl >re2/perl_groups.cc &&
   /usr/bin/python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc &&
   /usr/bin/python3 re2/make_unicode_groups.py >re2/unicode_groups.cc)
  cmake_build "$src" "$work/re2.build" -DRE2_BUILD_TESTING=OFF
  done_with re2
fi

if ! stamp libidn2; then
  debian_source libidn2
  autotools_build "$src" --disable-nls --disable-doc --disable-gtk-doc --without-libiconv-prefix \
    --with-included-libunistring
  done_with libidn2
fi

if ! stamp libpsl; then
  # Built-in list from Debian's publicsuffix package, as Debian's libpsl has.
  debian_source libpsl
  cross=()
  if [[ $target == windows ]]; then
    cross=(--cross-file "$work/meson-cross.txt")
    cat >"$work/meson-cross.txt" <<CROSS
[binaries]
c = '$CC'
ar = '$AR'
strip = '$host-strip'
pkgconfig = 'pkg-config'
[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
CROSS
  fi
  rm -rf "$work/libpsl.build"
  (meson setup "$work/libpsl.build" "$src" "${cross[@]}" --prefix "$prefix" \
     --libdir lib --default-library static -Druntime=no -Dbuiltin=true \
     -Dpsl_file=/usr/share/publicsuffix/public_suffix_list.dat -Dtests=false >"$work/libpsl.log" 2>&1 ||
   meson setup "$work/libpsl.build" "$src" "${cross[@]}" --prefix "$prefix" \
     --libdir lib --default-library static -Druntime=no -Dbuiltin=true \
     -Dpsl_file=/usr/share/publicsuffix/public_suffix_list.dat >"$work/libpsl.log" 2>&1) &&
  ninja -C "$work/libpsl.build" src/libpsl.a >>"$work/libpsl.log" 2>&1 ||
    { tail -30 "$work/libpsl.log" >&2; exit 1; }
  install -D -m644 "$work/libpsl.build/src/libpsl.a" "$prefix/lib/libpsl.a"
  # The header is made from a template by the build.
  header=$work/libpsl.build/include/libpsl.h
  [[ -f $header ]] || header=$src/include/libpsl.h
  install -D -m644 "$header" "$prefix/include/libpsl.h"
  cat >"$prefix/lib/pkgconfig/libpsl.pc" <<PC
prefix=$prefix
Name: libpsl
Description: public suffix list
Version: $(cat "$src/version.txt" 2>/dev/null || echo 0)
Cflags: -I\${prefix}/include -DPSL_STATIC
Libs: -L\${prefix}/lib -lpsl
PC
  done_with libpsl
fi

if ! stamp openssl; then
  # The configuration folders are the ones Windows builds of OpenSSL use,
  # where only administrators may write, rather than folders of this machine
  # (Configure would take a Windows path as relative to the prefix). The
  # library keeps its compiler flags as text, so they name no folder: it
  # builds in its source tree with relative paths and needs no prefix map.
  # On Linux the configuration folder is the usual /etc/ssl, which every
  # distribution has; nothing is loaded from it but the configuration file.
  debian_source openssl
  if [[ $target == windows ]]; then
    system=mingw64
    dirs=(OPENSSLDIR="C:/Program Files/Common Files/SSL"
          ENGINESDIR="C:/Program Files/Common Files/SSL/engines-3"
          MODULESDIR="C:/Program Files/Common Files/SSL/ossl-modules")
  else
    system=linux-x86_64
    dirs=(OPENSSLDIR=/etc/ssl ENGINESDIR=/etc/ssl/engines-3 MODULESDIR=/etc/ssl/ossl-modules)
  fi
  (cd "$src" && unset CFLAGS CXXFLAGS && ./Configure $system --prefix="$prefix" --libdir=lib no-shared no-tests no-module \
     no-engine no-dso CC=$CC AR=$AR RANLIB=$RANLIB >build.log 2>&1 &&
   make -j "$jobs" "${dirs[@]}" build_libs >>build.log 2>&1 && make "${dirs[@]}" install_dev >>build.log 2>&1) ||
    { tail -30 "$src/build.log" >&2; exit 1; }
  done_with openssl
fi

if ! stamp curl; then
  # HTTP and HTTPS only. The Windows certificate store is reached through
  # CURLSSLOPT_NATIVE_CA at run time; on Linux the authorities are those of
  # the bundle and folder Debian's libcurl reads, which most distributions
  # have at the same place.
  debian_source curl
  if [[ $target == windows ]]; then
    trust=(--with-zlib=/usr/$host --without-ca-bundle --without-ca-path)
  else
    trust=(--with-zlib --with-ca-bundle=/etc/ssl/certs/ca-certificates.crt --with-ca-path=/etc/ssl/certs)
  fi
  autotools_build "$src" --with-openssl="$prefix" "${trust[@]}" --without-libpsl --without-libidn2 --without-winidn --without-nghttp2 \
    --without-brotli --without-zstd --without-libssh2 --without-librtmp --without-libgsasl \
    --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet --disable-tftp \
    --disable-pop3 --disable-imap --disable-smb --disable-smtp --disable-gopher --disable-mqtt \
    --disable-ftp --disable-file --disable-manual --disable-docs --disable-cookies --disable-ntlm \
    --disable-alt-svc --disable-hsts --disable-netrc --enable-ipv6
  done_with curl
fi

if ! stamp libmicrohttpd; then
  # The HTTP transport's server. Plain HTTP only: the server listens on
  # loopback or behind a load balancer that ends TLS.
  debian_source libmicrohttpd
  autotools_build "$src" --disable-https --without-gnutls --disable-nls --disable-doc \
    --disable-examples --disable-curl
  # Its pkg-config file names no Windows library; a static link needs the
  # sockets one.
  if [[ $target == windows ]]; then
    sed -i 's/^Libs\.private:.*/& -lws2_32/' "$prefix/lib/pkgconfig/libmicrohttpd.pc"
    grep -q '^Libs\.private:.*-lws2_32' "$prefix/lib/pkgconfig/libmicrohttpd.pc" ||
      { log "libmicrohttpd.pc has no Libs.private line to extend"; exit 1; }
  fi
  done_with libmicrohttpd
fi

if ! stamp freetype; then
  debian_source freetype
  cmake_build "$src" "$work/freetype.build" -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
    -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON -DFT_REQUIRE_ZLIB=ON
  done_with freetype
fi

if ! stamp iconv; then
  # The PDF library converts only between UTF-8 and UTF-16; Windows has no
  # iconv, so a small one of ours does exactly that. On Linux it stands in
  # for glibc's, which a static program would have read the conversion
  # modules of the machine it runs on for.
  mkdir -p "$work/iconv"
  $CC $CFLAGS -c "$here/deps/iconv/iconv.c" -I"$here/deps/iconv" -o "$work/iconv/iconv.o"
  $AR rcs "$prefix/lib/libiconv.a" "$work/iconv/iconv.o"
  install -D -m644 "$here/deps/iconv/iconv.h" "$prefix/include/iconv.h"
  done_with iconv
fi

if ! stamp poppler; then
  debian_source poppler
  # Text only: no image decoders, colour management, signing or rendering
  # backends; fonts through freetype. Its data folder is found beside the
  # program; the fallback names a folder only administrators may write
  # rather than the prefix, a folder of this machine (on Linux, where
  # distributions put poppler-data). No font configuration library on
  # Linux: text needs none, and iconv is ours, not the C library's.
  if [[ $target == windows ]]; then
    poppler_target=(-DPOPPLER_DATADIR="C:/Program Files/Common Files/poppler")
  else
    poppler_target=(-DPOPPLER_DATADIR=/usr/share/poppler -DFONT_CONFIGURATION=generic
                    -DIconv_IS_BUILT_IN=OFF)
  fi
  cmake_build "$src" "$work/poppler.build" -DENABLE_UTILS=OFF -DENABLE_CPP=ON -DENABLE_GLIB=OFF \
    -DENABLE_GOBJECT_INTROSPECTION=OFF -DENABLE_QT5=OFF -DENABLE_QT6=OFF -DENABLE_BOOST=OFF \
    -DENABLE_LIBOPENJPEG=none -DENABLE_DCTDECODER=none -DENABLE_CMS=none -DENABLE_LIBCURL=OFF \
    -DENABLE_NSS3=OFF -DENABLE_GPGME=OFF -DWITH_JPEG=OFF -DWITH_PNG=OFF -DWITH_TIFF=OFF \
    -DWITH_NSS3=OFF -DWITH_Cairo=OFF -DBUILD_GTK_TESTS=OFF -DBUILD_QT5_TESTS=OFF \
    -DBUILD_QT6_TESTS=OFF -DBUILD_CPP_TESTS=OFF -DBUILD_MANUAL_TESTS=OFF -DRUN_GPERF_IF_PRESENT=OFF \
    -DENABLE_ZLIB=ON "${poppler_target[@]}" -DICONV_INCLUDE_DIR="$prefix/include" -DICONV_LIBRARIES="$prefix/lib/libiconv.a" \
    -DIconv_INCLUDE_DIR="$prefix/include" -DIconv_LIBRARY="$prefix/lib/libiconv.a"
  done_with poppler
fi

if ! stamp icu; then
  # ICU cross-builds with tools that run on this machine: Debian's own build
  # of the same ICU version (icu-devtools), for Linux too, which then builds
  # none of its own. Only its converters are used, so
  # its data keeps the conversion tables alone.
  debian_source icu
  tools=$work/icu-tools
  want=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
  have=$(dpkg-query -W -f='${Version}' icu-devtools)
  [[ $want == "$have" ]] || { log "icu-devtools $have does not match the ICU source $want"; exit 1; }
  mkdir -p "$tools/bin" "$tools/lib" "$tools/config"
  for tool in icupkg pkgdata genccode gencmn gencnval genrb makeconv gensprep gennorm2 genbrk gencfu \
              gendict icuexportdata escapesrc; do
    ln -sf "$(PATH=$PATH:/usr/sbin command -v $tool)" "$tools/bin/$tool"
  done
  cat >"$tools/config/icucross.mk" <<MK
CROSS_ICU_VERSION=${want%%-*}
TOOLEXEEXT=
TOOLBINDIR=\$(cross_buildroot)/bin
TOOLLIBDIR=\$(cross_buildroot)/lib
INVOKE=
PKGDATA_INVOKE=
MK
  echo 'CURR_FULL_DIR?=$(shell pwd | sed '"'s/ /\\\\ /g'"')' >"$tools/config/icucross.inc"
  dat=$(ls "$src"/source/data/in/icudt*l.dat)
  keep=$work/icu-keep.txt
  icupkg=$tools/bin/icupkg
  "$icupkg" -l "$dat" | grep -E '\.cnv$|^cnvalias\.icu$' >"$keep"
  "$icupkg" -l "$dat" | grep -vxF -f "$keep" >"$work/icu-remove.txt"
  # The package names its items after its file, so the copy keeps the name.
  mkdir -p "$work/icu-filtered"
  "$icupkg" -r "$work/icu-remove.txt" "$dat" "$work/icu-filtered/$(basename "$dat")"
  cp "$work/icu-filtered/$(basename "$dat")" "$dat"
  crossbuild=$work/icu-cross
  rm -rf "$crossbuild"
  mkdir -p "$crossbuild"
  (cd "$crossbuild" && "$src/source/configure" --host=$host --with-cross-build="$tools" \
     --prefix="$prefix" --enable-static --disable-shared --with-data-packaging=static \
     --disable-tools --disable-tests --disable-samples --disable-extras --disable-icuio \
     --disable-layoutex CXXFLAGS="$CXXFLAGS -DU_STATIC_IMPLEMENTATION" CFLAGS="$CFLAGS -DU_STATIC_IMPLEMENTATION" \
     >build.log 2>&1 && mkdir -p lib bin &&
   make -j "$jobs" -C stubdata >>build.log 2>&1 && make -j "$jobs" -C common >>build.log 2>&1 &&
   make -j "$jobs" -C data >>build.log 2>&1 &&
   make -C common install >>build.log 2>&1 && make -C data install >>build.log 2>&1) ||
    { tail -30 "$crossbuild/build.log" >&2; exit 1; }
  done_with icu
fi

cat "$root"/sources/* >"$root/debian-sources.txt"
rm -rf "$work" "$root/sources"
touch "$root/done"
echo "$prefix"

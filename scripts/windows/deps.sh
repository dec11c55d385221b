#!/usr/bin/env bash
# Builds the libraries quorvel.exe links, for 64-bit Windows, from Debian's
# source packages, into a prefix cached outside the checkout. The prefix is
# named by a hash of this recipe, the source versions it would build and the
# cross toolchain's versions, so a change here or a Debian update (a security
# fix) builds a fresh one. Beside the prefix, debian-sources.txt names every
# source package and version it was built from.
# Usage: scripts/windows/deps.sh   (prints the prefix on stdout)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${QUORVEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel}
packages=(nlohmann-json3 googletest utf8proc re2 libidn2 libpsl openssl curl libmicrohttpd freetype
          poppler icu)
toolchain=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
           mingw-w64-x86-64-dev libz-mingw-w64-dev icu-devtools publicsuffix unicode-data)
recipe_hash=${QUORVEL_WINDOWS_DEPS_ID:-}
if [[ -z $recipe_hash ]]; then
  recipe_hash=$({ cat "$here/deps.sh" "$here/toolchain.cmake" "$here/iconv/"*
                  "$here/../debian-source.sh" --versions "${packages[@]}"
                  dpkg-query -W -f='${Package} ${Version}\n' "${toolchain[@]}"; } | sha256sum | cut -c1-16)
fi
root=$cache/windows-deps/$recipe_hash
prefix=$root/prefix
if [[ -f $root/done ]]; then echo "$prefix"; exit 0; fi

host=x86_64-w64-mingw32
jobs=$(nproc)
work=$root/work
mkdir -p "$prefix" "$work"
log() { echo "windows deps: $*" >&2; }
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig:$prefix/share/pkgconfig
unset PKG_CONFIG_PATH
export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib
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
  dsc=$("$here/../debian-source.sh" "$pkg")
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
  local src=$1 bld=$2; shift 2
  cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/toolchain.cmake" \
    -DQUORVEL_WINDOWS_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF "$@" >"$bld.log" 2>&1 || { tail -30 "$bld.log" >&2; exit 1; }
  cmake --build "$bld" -j "$jobs" >>"$bld.log" 2>&1 || { tail -30 "$bld.log" >&2; exit 1; }
  cmake --install "$bld" >>"$bld.log" 2>&1
}

autotools_build() {  # source dir, configure args...
  local src=$1; shift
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
  rm -rf "$work/libpsl.build"
  (meson setup "$work/libpsl.build" "$src" --cross-file "$work/meson-cross.txt" --prefix "$prefix" \
     --libdir lib --default-library static -Druntime=no -Dbuiltin=true \
     -Dpsl_file=/usr/share/publicsuffix/public_suffix_list.dat -Dtests=false >"$work/libpsl.log" 2>&1 ||
   meson setup "$work/libpsl.build" "$src" --cross-file "$work/meson-cross.txt" --prefix "$prefix" \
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
  debian_source openssl
  dirs=(OPENSSLDIR="C:/Program Files/Common Files/SSL"
        ENGINESDIR="C:/Program Files/Common Files/SSL/engines-3"
        MODULESDIR="C:/Program Files/Common Files/SSL/ossl-modules")
  (cd "$src" && unset CFLAGS CXXFLAGS && ./Configure mingw64 --prefix="$prefix" --libdir=lib no-shared no-tests no-module \
     no-engine no-dso CC=$CC AR=$AR RANLIB=$RANLIB >build.log 2>&1 &&
   make -j "$jobs" "${dirs[@]}" build_libs >>build.log 2>&1 && make "${dirs[@]}" install_dev >>build.log 2>&1) ||
    { tail -30 "$src/build.log" >&2; exit 1; }
  done_with openssl
fi

if ! stamp curl; then
  # HTTP and HTTPS only; the Windows certificate store is reached through
  # CURLSSLOPT_NATIVE_CA at run time.
  debian_source curl
  autotools_build "$src" --with-openssl="$prefix" --with-zlib=/usr/$host --without-ca-bundle \
    --without-ca-path --without-libpsl --without-libidn2 --without-winidn --without-nghttp2 \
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
  sed -i 's/^Libs\.private:.*/& -lws2_32/' "$prefix/lib/pkgconfig/libmicrohttpd.pc"
  grep -q '^Libs\.private:.*-lws2_32' "$prefix/lib/pkgconfig/libmicrohttpd.pc" ||
    { log "libmicrohttpd.pc has no Libs.private line to extend"; exit 1; }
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
  # iconv, so a small one of ours does exactly that.
  mkdir -p "$work/iconv"
  $CC $CFLAGS -c "$here/iconv/iconv.c" -I"$here/iconv" -o "$work/iconv/iconv.o"
  $AR rcs "$prefix/lib/libiconv.a" "$work/iconv/iconv.o"
  install -D -m644 "$here/iconv/iconv.h" "$prefix/include/iconv.h"
  done_with iconv
fi

if ! stamp poppler; then
  debian_source poppler
  # Text only: no image decoders, colour management, signing or rendering
  # backends; fonts through freetype. Its data folder is found beside the
  # program; the fallback names a folder only administrators may write
  # rather than the prefix, a folder of this machine.
  cmake_build "$src" "$work/poppler.build" -DENABLE_UTILS=OFF -DENABLE_CPP=ON -DENABLE_GLIB=OFF \
    -DENABLE_GOBJECT_INTROSPECTION=OFF -DENABLE_QT5=OFF -DENABLE_QT6=OFF -DENABLE_BOOST=OFF \
    -DENABLE_LIBOPENJPEG=none -DENABLE_DCTDECODER=none -DENABLE_CMS=none -DENABLE_LIBCURL=OFF \
    -DENABLE_NSS3=OFF -DENABLE_GPGME=OFF -DWITH_JPEG=OFF -DWITH_PNG=OFF -DWITH_TIFF=OFF \
    -DWITH_NSS3=OFF -DWITH_Cairo=OFF -DBUILD_GTK_TESTS=OFF -DBUILD_QT5_TESTS=OFF \
    -DBUILD_QT6_TESTS=OFF -DBUILD_CPP_TESTS=OFF -DBUILD_MANUAL_TESTS=OFF -DRUN_GPERF_IF_PRESENT=OFF \
    -DENABLE_ZLIB=ON -DPOPPLER_DATADIR="C:/Program Files/Common Files/poppler" -DICONV_INCLUDE_DIR="$prefix/include" -DICONV_LIBRARIES="$prefix/lib/libiconv.a" \
    -DIconv_INCLUDE_DIR="$prefix/include" -DIconv_LIBRARY="$prefix/lib/libiconv.a"
  done_with poppler
fi

if ! stamp icu; then
  # ICU cross-builds with tools that run on this machine: Debian's own build
  # of the same ICU version (icu-devtools). Only its converters are used, so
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

# The 64-bit Windows build (scripts/windows/toolchain.cmake): every dependency
# is a static library from QUORVEL_WINDOWS_PREFIX (scripts/windows/deps.sh) or
# the mingw-w64 sysroot, linked into self-contained executables that need only
# Windows' own DLLs.
if(NOT QUORVEL_WINDOWS_PREFIX)
  message(FATAL_ERROR "QUORVEL_WINDOWS_PREFIX: the prefix scripts/windows/deps.sh printed")
endif()
if(QUORVEL_FUZZ)
  message(FATAL_ERROR "QUORVEL_FUZZ needs clang's libFuzzer; the Windows build has none")
endif()
set(QUORVEL_BENCH OFF)

# Libraries are linked, not opened on first use (src/dynlib).
set(QUORVEL_LINK_STATIC ON)

# The sysroot holds DLL import libraries beside the static ones (zlib has
# both); only the static ones may be found.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
# pkg-config answers with the libraries a static link needs as well.
set(PKG_CONFIG_ARGN --static)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(OPENSSL_ROOT_DIR ${QUORVEL_WINDOWS_PREFIX})

# The headers of the static libraries declare their functions for a DLL
# unless told otherwise.
add_compile_definitions(CURL_STATICLIB U_STATIC_IMPLEMENTATION UTF8PROC_STATIC
                        POPPLER_CPP_STATIC_DEFINE PSL_STATIC IDN2_STATIC)
# Windows 10's API; windows.h without its min/max macros and without the old
# winsock.h, which clashes with winsock2.h.
add_compile_definitions(_WIN32_WINNT=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
add_link_options(-mconsole)
# Source paths in the programs name no folder of the machine that built them.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)

# Windows' own libraries that the static ones call: sockets, the certificate
# store and random numbers (curl, OpenSSL), network interfaces (curl). At the
# end of every link line, after the archives that need them.
foreach(lang C CXX)
  string(APPEND CMAKE_${lang}_STANDARD_LIBRARIES " -lws2_32 -lcrypt32 -lbcrypt -ladvapi32 -luser32 -liphlpapi")
endforeach()

# pkg-config files for the libraries whose Windows build installs none:
# written into the build tree, searched before the prefix.
set(QUORVEL_WINDOWS_PKGCONFIG ${PROJECT_BINARY_DIR}/windows-pkgconfig)
file(REMOVE_RECURSE ${QUORVEL_WINDOWS_PKGCONFIG})
set(ENV{PKG_CONFIG_LIBDIR}
    "${QUORVEL_WINDOWS_PKGCONFIG}:${QUORVEL_WINDOWS_PREFIX}/lib/pkgconfig:${QUORVEL_WINDOWS_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# quorvel_windows_pkgconfig(MODULE LIBS): MODULE.pc, linking LIBS from the
# prefix, unless the prefix has one.
function(quorvel_windows_pkgconfig module libs)
  foreach(dir lib/pkgconfig share/pkgconfig)
    if(EXISTS ${QUORVEL_WINDOWS_PREFIX}/${dir}/${module}.pc)
      return()
    endif()
  endforeach()
  file(WRITE ${QUORVEL_WINDOWS_PKGCONFIG}/${module}.pc
       "prefix=${QUORVEL_WINDOWS_PREFIX}\n"
       "Name: ${module}\nDescription: ${module}\nVersion: 0\n"
       "Cflags: -I\${prefix}/include\n"
       "Libs: -L\${prefix}/lib ${libs}\n")
endfunction()

# re2 installs a CMake package only.
quorvel_windows_pkgconfig(re2 "-lre2")
# ICU's static libraries carry an "s": the common library and its data, the
# converters alone (scripts/windows/deps.sh). ICU installs the data library
# as bin/sicudt.a, without "lib".
quorvel_windows_pkgconfig(icu-uc "-L\${prefix}/bin -lsicuuc -lsicudt")

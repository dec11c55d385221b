# The 64-bit Windows build (scripts/windows/toolchain.cmake): every dependency
# is a static library from QUORVEL_WINDOWS_PREFIX (scripts/deps.sh windows) or
# the mingw-w64 sysroot, linked into self-contained executables that need only
# Windows' own DLLs.
if(NOT QUORVEL_WINDOWS_PREFIX)
  message(FATAL_ERROR "QUORVEL_WINDOWS_PREFIX: the prefix scripts/deps.sh windows printed")
endif()
if(QUORVEL_FUZZ)
  message(FATAL_ERROR "QUORVEL_FUZZ needs clang's libFuzzer; the Windows build has none")
endif()
set(QUORVEL_BENCH OFF)

set(quorvel_static_prefix ${QUORVEL_WINDOWS_PREFIX})
include(cmake/Static.cmake)

# Windows 10's API; windows.h without its min/max macros and without the old
# winsock.h, which clashes with winsock2.h.
add_compile_definitions(_WIN32_WINNT=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
add_link_options(-mconsole)

# Windows' own libraries that the static ones call: sockets, the certificate
# store and random numbers (curl, OpenSSL), network interfaces (curl). At the
# end of every link line, after the archives that need them.
foreach(lang C CXX)
  string(APPEND CMAKE_${lang}_STANDARD_LIBRARIES " -lws2_32 -lcrypt32 -lbcrypt -ladvapi32 -luser32 -liphlpapi")
endforeach()

# ICU's static libraries carry an "s": the common library and its data, the
# converters alone (scripts/deps.sh). ICU installs the data library
# as bin/sicudt.a, without "lib".
quorvel_static_pkgconfig(icu-uc "-L\${prefix}/bin -lsicuuc -lsicudt")

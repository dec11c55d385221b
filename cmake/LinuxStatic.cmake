# The self-contained Linux build (scripts/build-linux.sh): every dependency
# is a static library from QUORVEL_LINUX_PREFIX (scripts/deps.sh linux), and
# the C library, the C++ runtime and zlib are this machine's static
# archives, linked into executables that need no shared library at all.
if(QUORVEL_FUZZ)
  message(FATAL_ERROR "QUORVEL_FUZZ: the fuzz build links the system's libraries, not a prefix")
endif()

set(quorvel_static_prefix ${QUORVEL_LINUX_PREFIX})
include(cmake/Static.cmake)
# CMake packages (nlohmann_json, GTest, OpenSSL) from the prefix first.
list(PREPEND CMAKE_PREFIX_PATH ${QUORVEL_LINUX_PREFIX})

add_link_options(-static)
# The C library is linked in: main pins its name services to the ones built
# into it (src/cmd/main.cpp).
add_compile_definitions(QUORVEL_STATIC_GLIBC)

# zlib is the machine's (zlib1g-dev); ICU's static libraries are the common
# library and its data, the converters alone (scripts/deps.sh).
quorvel_static_pkgconfig(zlib "-lz")
quorvel_static_pkgconfig(icu-uc "-licuuc -licudata")

# What every statically linked build shares, the Windows build
# (cmake/Windows.cmake) and the self-contained Linux one
# (cmake/LinuxStatic.cmake): every dependency is a static library from
# quorvel_static_prefix, the prefix scripts/deps.sh printed, which the
# including file sets.

# Libraries are linked, not opened on first use (src/dynlib).
set(QUORVEL_LINK_STATIC ON)

# The system's folders hold shared libraries (or DLL import libraries)
# beside the static ones; only the static ones may be found.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
# pkg-config answers with the libraries a static link needs as well.
set(PKG_CONFIG_ARGN --static)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(OPENSSL_ROOT_DIR ${quorvel_static_prefix})

# The headers of the static libraries declare their functions for a DLL
# unless told otherwise.
add_compile_definitions(CURL_STATICLIB U_STATIC_IMPLEMENTATION UTF8PROC_STATIC
                        POPPLER_CPP_STATIC_DEFINE PSL_STATIC IDN2_STATIC)
# Source paths in the programs name no folder of the machine that built them.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)

# pkg-config files for the libraries whose static build installs none:
# written into the build tree, searched before the prefix.
set(QUORVEL_STATIC_PKGCONFIG ${PROJECT_BINARY_DIR}/static-pkgconfig)
file(REMOVE_RECURSE ${QUORVEL_STATIC_PKGCONFIG})
set(ENV{PKG_CONFIG_LIBDIR}
    "${QUORVEL_STATIC_PKGCONFIG}:${quorvel_static_prefix}/lib/pkgconfig:${quorvel_static_prefix}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# quorvel_static_pkgconfig(MODULE LIBS): MODULE.pc, linking LIBS from the
# prefix, unless the prefix has one.
function(quorvel_static_pkgconfig module libs)
  foreach(dir lib/pkgconfig share/pkgconfig)
    if(EXISTS ${quorvel_static_prefix}/${dir}/${module}.pc)
      return()
    endif()
  endforeach()
  file(WRITE ${QUORVEL_STATIC_PKGCONFIG}/${module}.pc
       "prefix=${quorvel_static_prefix}\n"
       "Name: ${module}\nDescription: ${module}\nVersion: 0\n"
       "Cflags: -I\${prefix}/include\n"
       "Libs: -L\${prefix}/lib ${libs}\n")
endfunction()

# re2 installs a CMake package only.
quorvel_static_pkgconfig(re2 "-lre2")

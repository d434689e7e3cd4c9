# The whole product for 64-bit Windows, with Qt and libsodium built for it by packaging/windows/build-deps.sh:
#   cmake -S . -B build-win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-windows-x86_64.cmake \
#         -DTENDWELL_WIN_QT=QT_PREFIX -DTENDWELL_WIN_SODIUM=SODIUM_PREFIX
# ./dev windows does all of it. Unlike the platform layer's own tests (toolchain-mingw-x86_64.cmake), the programs
# link the compiler's runtime as DLLs: Qt's DLLs do, and one copy of libstdc++ in a process keeps exceptions and
# allocations crossing from Qt to us sound.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

set(TENDWELL_WIN_QT "" CACHE PATH "Qt built for x86_64-w64-mingw32")
set(TENDWELL_WIN_SODIUM "" CACHE PATH "libsodium built for x86_64-w64-mingw32")
# try_compile projects read this file again: hand them the same prefixes.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TENDWELL_WIN_QT TENDWELL_WIN_SODIUM)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet} ${TENDWELL_WIN_QT} ${TENDWELL_WIN_SODIUM})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the Windows libsodium only, never the host's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} ${TENDWELL_WIN_SODIUM}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

find_program(WINE_PROGRAM NAMES wine wine64 PATHS /usr/lib/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_PROGRAM})

# Cross-compiling for 64-bit Windows with Debian's mingw-w64. The -posix compilers give the
# standard library its threads (std::thread, std::mutex) on winpthreads.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QELVORY_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QELVORY_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QELVORY_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QELVORY_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${QELVORY_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QELVORY_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# The third-party libraries scripts/build-windows-deps builds, then the system's mingw files.
get_filename_component(QELVORY_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../../build-windows-deps/prefix" ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH ${QELVORY_WINDOWS_DEPS} /usr/${QELVORY_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config must see only the Windows libraries, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${QELVORY_WINDOWS_DEPS}/lib/pkgconfig:/usr/${QELVORY_MINGW_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Every program is linked statically, so it runs under Wine without copying DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs of the build (generators, tests) run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)

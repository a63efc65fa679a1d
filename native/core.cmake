# The portable core, defined once for both builds (CMakeLists.txt for Linux, native/windows/ for
# the cross-compiled Windows one): every behaviour of the back end; no toolkit or system header.
# Expects MAIN, QELVORY_UPDATER and QELVORY_GENERATED_SOURCES, and the libraries below found as
# PkgConfig::<name> targets.
file(GLOB_RECURSE CORE_SOURCES CONFIGURE_DEPENDS
  ${MAIN}/core/*.cpp ${MAIN}/app/*.cpp ${MAIN}/commands/*.cpp
  ${MAIN}/config/*.cpp ${MAIN}/media/*.cpp ${MAIN}/update/*.cpp)
# The shell's toolkit-free half (bridge router, scopes); shell/gtk/ is the toolkit's.
file(GLOB SHELL_CORE_SOURCES CONFIGURE_DEPENDS ${MAIN}/shell/*.cpp)
list(APPEND CORE_SOURCES ${SHELL_CORE_SOURCES})
if(NOT QELVORY_UPDATER)
  list(FILTER CORE_SOURCES EXCLUDE REGEX "/native/src/main/update/")
endif()
# The Windows forms of core files live with the Win32 code, never beside the POSIX ones.
list(FILTER CORE_SOURCES EXCLUDE REGEX "_windows\\.cpp$")
if(WIN32)
  # The Windows forms of the core's few system calls (file reads and writes, error texts, the
  # updater's HTTP client and URL parser) stand in for their POSIX and libcurl forms: each
  # system/x_windows.cpp for core/x.cpp or update/x.cpp; one whose core file is not built (the
  # updater's, when it is off) is left out.
  file(GLOB CORE_SYSTEM_SOURCES CONFIGURE_DEPENDS ${MAIN}/platform/windows/system/*_windows.cpp)
  foreach(source ${CORE_SYSTEM_SOURCES})
    get_filename_component(name "${source}" NAME)
    string(REGEX REPLACE "_windows\\.cpp$" ".cpp" posix_name "${name}")
    foreach(folder core update)
      if("${MAIN}/${folder}/${posix_name}" IN_LIST CORE_SOURCES)
        list(REMOVE_ITEM CORE_SOURCES "${MAIN}/${folder}/${posix_name}")
        list(APPEND CORE_SOURCES "${source}")
      endif()
    endforeach()
  endforeach()
endif()

add_library(qelvory_core STATIC ${CORE_SOURCES} ${QELVORY_GENERATED_SOURCES})
target_include_directories(qelvory_core PUBLIC ${MAIN} PRIVATE ${CMAKE_BINARY_DIR}/generated)
target_include_directories(qelvory_core SYSTEM PUBLIC /usr/include/stb)
target_link_libraries(qelvory_core PUBLIC nlohmann_json::nlohmann_json fmt::fmt PkgConfig::SQLITE
  PkgConfig::SODIUM PkgConfig::BROTLI PkgConfig::SPNG PkgConfig::ZLIB PkgConfig::DEFLATE Threads::Threads)
if(WIN32)
  # Windows 10 APIs; wide-character Win32 calls.
  target_compile_definitions(qelvory_core PUBLIC _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE
    NOMINMAX WIN32_LEAN_AND_MEAN)
endif()
if(QELVORY_UPDATER)
  if(WIN32)
    # WinHTTP, the certificate functions and the system's URI parser serve the HTTP client.
    target_link_libraries(qelvory_core PUBLIC PkgConfig::LIBZIP winhttp crypt32 urlmon ole32 oleaut32)
  else()
    target_link_libraries(qelvory_core PUBLIC PkgConfig::CURL PkgConfig::LIBZIP)
  endif()
  target_compile_definitions(qelvory_core PUBLIC QELVORY_UPDATER=1)
else()
  target_compile_definitions(qelvory_core PUBLIC QELVORY_UPDATER=0)
endif()

# The unit tests' sources of both builds: everything under native/tests but the page and
# whole-program tests, the Win32 ports' own tests (and the programs they start) and, with the
# updater off, the updater's. Each build leaves out the other's port tests on top.
function(qelvory_unit_test_sources out)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/native/tests/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/native/tests/(e2e|pages)/")
  list(FILTER sources EXCLUDE REGEX
    "/native/tests/platform/windows/(.*_windows_test|peer_main|peer_support|entry_probe_main)\\.cpp$")
  if(NOT QELVORY_UPDATER)
    list(FILTER sources EXCLUDE REGEX "/native/tests/(update/|commands/update_test\\.cpp$)")
  endif()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

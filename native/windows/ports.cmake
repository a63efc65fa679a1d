# The Win32 ports (platform/windows) as the library qelvory_windows, and their tests' sources.
# The tests start a second process, qelvory_windows_peer, found beside the test program.
set(QELVORY_MAIN ${CMAKE_SOURCE_DIR}/native/src/main)
file(GLOB QELVORY_WINDOWS_PORT_SOURCES CONFIGURE_DEPENDS ${QELVORY_MAIN}/platform/windows/*.cpp)
# The pieces of the portable core the ports use, unless the core is built as a library here.
set(QELVORY_WINDOWS_CORE_PIECES
  ${QELVORY_MAIN}/core/second_instance_payload.cpp ${QELVORY_MAIN}/core/utf8.cpp ${QELVORY_MAIN}/core/log.cpp)
# Without the core library the ports that encode or convert images are left out.
if(NOT TARGET qelvory_core)
  list(FILTER QELVORY_WINDOWS_PORT_SOURCES EXCLUDE REGEX "/(clipboard|screen_capture)_windows\\.cpp$")
endif()
if(TARGET qelvory_core)
  add_library(qelvory_windows STATIC ${QELVORY_WINDOWS_PORT_SOURCES})
  target_link_libraries(qelvory_windows PUBLIC qelvory_core)
else()
  add_library(qelvory_windows STATIC ${QELVORY_WINDOWS_PORT_SOURCES} ${QELVORY_WINDOWS_CORE_PIECES})
endif()
target_include_directories(qelvory_windows PUBLIC ${QELVORY_MAIN})
# UNICODE: every Win32 call takes UTF-16 text; WIN32_LEAN_AND_MEAN keeps winsock out.
target_compile_definitions(qelvory_windows PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
  _WIN32_WINNT=0x0A00 WINVER=0x0A00)
target_link_libraries(qelvory_windows PUBLIC ole32 shell32 crypt32 gdi32 user32 uuid)

set(QELVORY_WINDOWS_TEST_DIR ${CMAKE_SOURCE_DIR}/native/tests/windows)
# The peer is built from the sources themselves: it is a dependency of qelvory_windows, so that
# building the tests (made after this file is read) builds it too.
add_executable(qelvory_windows_peer ${QELVORY_WINDOWS_TEST_DIR}/peer_main.cpp ${QELVORY_WINDOWS_PORT_SOURCES})
target_include_directories(qelvory_windows_peer PRIVATE ${CMAKE_SOURCE_DIR}/native/tests ${QELVORY_MAIN})
get_target_property(QELVORY_WINDOWS_DEFS qelvory_windows INTERFACE_COMPILE_DEFINITIONS)
target_compile_definitions(qelvory_windows_peer PRIVATE ${QELVORY_WINDOWS_DEFS})
if(TARGET qelvory_core)
  target_link_libraries(qelvory_windows_peer PRIVATE qelvory_core)
else()
  target_sources(qelvory_windows_peer PRIVATE ${QELVORY_WINDOWS_CORE_PIECES})
endif()
target_link_libraries(qelvory_windows_peer PRIVATE ole32 shell32 crypt32 gdi32 user32 uuid)
add_dependencies(qelvory_windows qelvory_windows_peer)
set_target_properties(qelvory_windows_peer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

# A console program that starts like the Windows program, for its exit statuses.
if(TARGET qelvory_core)
  add_executable(qelvory_windows_entry ${QELVORY_WINDOWS_TEST_DIR}/entry_probe_main.cpp)
  target_link_libraries(qelvory_windows_entry PRIVATE qelvory_windows)
  target_link_options(qelvory_windows_entry PRIVATE -mconsole)
  set_target_properties(qelvory_windows_entry PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  cmake_language(DEFER CALL add_dependencies qelvory_windows_tests qelvory_windows_entry)
endif()

file(GLOB WINDOWS_TEST_SOURCES CONFIGURE_DEPENDS ${QELVORY_WINDOWS_TEST_DIR}/*_test.cpp)
if(NOT TARGET qelvory_core)
  list(FILTER WINDOWS_TEST_SOURCES EXCLUDE REGEX
    "/(clipboard|screen_capture|installer_command|protected_history|entry)_windows_test\\.cpp$")
endif()
# The installer command lines are the updater's.
if(NOT QELVORY_UPDATER)
  list(FILTER WINDOWS_TEST_SOURCES EXCLUDE REGEX "/installer_command_windows_test\\.cpp$")
endif()
# The history test runs the core with fakes beside the Windows protected store; the test target
# is made after this file, so the link is added once the folder is read.
if(TARGET qelvory_fakes)
  cmake_language(DEFER CALL target_link_libraries qelvory_windows_tests PRIVATE qelvory_fakes)
else()
  list(FILTER WINDOWS_TEST_SOURCES EXCLUDE REGEX "/protected_history_windows_test\\.cpp$")
endif()
list(APPEND WINDOWS_TEST_SOURCES ${QELVORY_WINDOWS_TEST_DIR}/peer_support.cpp)

# The Win32 ports (platform/windows) as the library qelvory_windows over the portable core, and
# their tests' sources. The tests start two programs of their own, found beside the test program:
# qelvory_windows_peer (a second process in several roles) and qelvory_windows_entry (start-up).
set(QELVORY_MAIN ${CMAKE_SOURCE_DIR}/native/src/main)
file(GLOB QELVORY_WINDOWS_PORT_SOURCES CONFIGURE_DEPENDS ${QELVORY_MAIN}/platform/windows/*.cpp)
add_library(qelvory_windows STATIC ${QELVORY_WINDOWS_PORT_SOURCES})
target_link_libraries(qelvory_windows PUBLIC qelvory_core ole32 shell32 crypt32 gdi32 user32 uuid)

set(QELVORY_WINDOWS_TEST_DIR ${CMAKE_SOURCE_DIR}/native/tests/platform/windows)
add_executable(qelvory_windows_peer ${QELVORY_WINDOWS_TEST_DIR}/peer_main.cpp)
add_executable(qelvory_windows_entry ${QELVORY_WINDOWS_TEST_DIR}/entry_probe_main.cpp)
# A console program, as the Windows program is.
target_link_options(qelvory_windows_entry PRIVATE -mconsole)
foreach(program qelvory_windows_peer qelvory_windows_entry)
  target_include_directories(${program} PRIVATE ${CMAKE_SOURCE_DIR}/native/tests)
  target_link_libraries(${program} PRIVATE qelvory_windows)
  set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endforeach()
# The test target is made after this file is read: its dependencies are added at the folder's end.
cmake_language(DEFER CALL add_dependencies qelvory_windows_tests qelvory_windows_peer qelvory_windows_entry)

file(GLOB WINDOWS_TEST_SOURCES CONFIGURE_DEPENDS ${QELVORY_WINDOWS_TEST_DIR}/*_windows_test.cpp)
# The installer command lines are the updater's.
if(NOT QELVORY_UPDATER)
  list(FILTER WINDOWS_TEST_SOURCES EXCLUDE REGEX "/installer_command_windows_test\\.cpp$")
endif()
list(APPEND WINDOWS_TEST_SOURCES ${QELVORY_WINDOWS_TEST_DIR}/peer_support.cpp)
# The history test runs the core with fakes beside the Windows protected store.
cmake_language(DEFER CALL target_link_libraries qelvory_windows_tests PRIVATE qelvory_fakes)

# The update test build: the same program with test build settings. Its feed is a local HTTPS
# server on a fixed port, its key a pair made at build time, its trusted CA the one that
# native/tests/e2e/test_update.sh makes, and its main page drives the two update commands.
set(UPDATE_E2E_DIR ${CMAKE_BINARY_DIR}/update-e2e)
set(UPDATE_E2E_PORT 47613)
find_program(MINISIGN minisign REQUIRED)

add_custom_command(
  OUTPUT ${UPDATE_E2E_DIR}/release.pub ${UPDATE_E2E_DIR}/release.key
  COMMAND ${CMAKE_COMMAND} -E make_directory ${UPDATE_E2E_DIR}
  COMMAND ${MINISIGN} -G -W -f -p ${UPDATE_E2E_DIR}/release.pub -s ${UPDATE_E2E_DIR}/release.key
  COMMENT "Making the update test build's signing key"
  VERBATIM)
add_custom_command(
  OUTPUT ${UPDATE_E2E_DIR}/app_config_data.cpp
  COMMAND gen_config --config ${CMAKE_SOURCE_DIR}/native/app.json --out ${UPDATE_E2E_DIR}/app_config_data.cpp
          --endpoint https://127.0.0.1:${UPDATE_E2E_PORT}/dl/latest.json
          --pubkey-file ${UPDATE_E2E_DIR}/release.pub --ca-file ${UPDATE_E2E_DIR}/tls/ca.pem
  DEPENDS gen_config ${CMAKE_SOURCE_DIR}/native/app.json ${UPDATE_E2E_DIR}/release.pub
  COMMENT "Generating the update test build's configuration"
  VERBATIM)
# OFF builds it with the real main page instead, for trying the update bar by hand.
option(QELVORY_UPDATE_E2E_SCRIPTED_PAGE "update test build: a main page that calls the update commands itself" ON)
set(UPDATE_E2E_PAGES "")
set(UPDATE_E2E_PAGE_NAMES index.html main.js styles.css overlay.html overlay.js editor.html editor.js)
foreach(name ${UPDATE_E2E_PAGE_NAMES})
  if(name STREQUAL "main.js" AND QELVORY_UPDATE_E2E_SCRIPTED_PAGE)
    list(APPEND UPDATE_E2E_PAGES ${CMAKE_SOURCE_DIR}/native/tests/e2e/update_page/main.js)
  else()
    list(APPEND UPDATE_E2E_PAGES ${QELVORY_PAGE_DIR}/${name})
  endif()
endforeach()
add_custom_command(
  OUTPUT ${UPDATE_E2E_DIR}/embedded_pages_data.cpp
  COMMAND embed_pages ${UPDATE_E2E_DIR}/embedded_pages_data.cpp
          --define QELVORY_DEFAULT_UPLOAD_URL=${QELVORY_DEFAULT_UPLOAD_URL}
          --define QELVORY_PLATFORM=${QELVORY_PAGE_PLATFORM} ${UPDATE_E2E_PAGES}
  DEPENDS embed_pages ${UPDATE_E2E_PAGES}
  COMMENT "Compressing the update test build's pages"
  VERBATIM)

# These objects define the generated configuration and page table, so the linker takes them
# and never the shipped ones from the core archive.
add_executable(qelvory_update_e2e ${MAIN}/main.cpp
  ${UPDATE_E2E_DIR}/app_config_data.cpp ${UPDATE_E2E_DIR}/embedded_pages_data.cpp)
target_include_directories(qelvory_update_e2e PRIVATE ${MAIN})
target_link_libraries(qelvory_update_e2e PRIVATE qelvory_linux)

if(TEST e2e.test_update)
  set_property(TEST e2e.test_update APPEND PROPERTY ENVIRONMENT
    "QELVORY_UPDATE_E2E_BIN=$<TARGET_FILE:qelvory_update_e2e>"
    "QELVORY_UPDATE_E2E_DIR=${UPDATE_E2E_DIR}" "QELVORY_UPDATE_E2E_PORT=${UPDATE_E2E_PORT}")
endif()

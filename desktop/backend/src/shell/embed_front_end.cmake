# Run by the build (cmake -P): builds the page when WEB_DIR is set, then
# generates the embedded-file table from DIST_DIR. Builds of several build
# folders share the page folder, so they take turns.
string(MD5 lock_name "${DIST_DIR}")
set(lock_file "/tmp/vantelo-front-end-${lock_name}.lock")
file(LOCK "${lock_file}" GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE locked)
if(NOT locked STREQUAL "0")
  message(FATAL_ERROR "could not lock ${lock_file}: ${locked}")
endif()

function(run_step)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WEB_DIR}"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result STREQUAL "0")
    message(FATAL_ERROR "${ARGN} failed (${result}):\n${out}")
  endif()
endfunction()

if(WEB_DIR)
  find_program(NPM npm REQUIRED)
  if(NOT EXISTS "${WEB_DIR}/node_modules"
     OR "${WEB_DIR}/package-lock.json" IS_NEWER_THAN "${WEB_DIR}/node_modules/.package-lock.json")
    run_step("${NPM}" ci --no-audit --no-fund --loglevel=error)
  endif()
  run_step("${NPM}" run build)
endif()

execute_process(COMMAND "${TOOL}" --dist "${DIST_DIR}" --output "${OUTPUT}" --function "${FUNCTION}"
  RESULT_VARIABLE result)
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "embedding ${DIST_DIR} failed")
endif()

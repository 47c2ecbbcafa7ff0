# A Windows build's tests run under Wine: one prefix per build folder, one
# Wine session per ctest run (a persistent wineserver, Wine's virtual desktop
# on a private Xvfb), set up and torn down by two fixtures. Programs of the
# session keep no pipe of ctest's open: the setup sends all of Wine's output
# to the null device.

# GoogleTest from Debian's source package, built with the cross compiler.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)

find_program(VANTELO_WINESERVER wineserver PATHS /usr/lib/wine /usr/lib/x86_64-linux-gnu/wine NO_DEFAULT_PATH)
find_program(VANTELO_WINESERVER wineserver)
if(NOT VANTELO_WINE64 OR NOT VANTELO_WINESERVER)
  message(FATAL_ERROR "The Windows tests run under Wine: install wine64 and wine (scripts/deps.sh)")
endif()

set(wine_session "${CMAKE_BINARY_DIR}/wine-session")
set(wine_session_script "${CMAKE_CURRENT_LIST_DIR}/support/wine-session")
set(VANTELO_WINE_ENVIRONMENT
  "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix"
  "WINESERVER=${VANTELO_WINESERVER}"
  "WINE64=${VANTELO_WINE64}"
  "WINEDEBUG=-all"
  "WINEDLLOVERRIDES=winealsa.drv,mscoree,mshtml=d"
  "WINE_SESSION=${wine_session}"
  # A Unix TZ means nothing to the Windows C runtime.
  "TZ="
  CACHE INTERNAL "")

add_test(NAME wine_session_start COMMAND "${wine_session_script}" start)
add_test(NAME wine_session_stop COMMAND "${wine_session_script}" stop)
set_tests_properties(wine_session_start PROPERTIES FIXTURES_SETUP wine_session TIMEOUT 180
  ENVIRONMENT "${VANTELO_WINE_ENVIRONMENT}")
set_tests_properties(wine_session_stop PROPERTIES FIXTURES_CLEANUP wine_session TIMEOUT 60
  ENVIRONMENT "${VANTELO_WINE_ENVIRONMENT}")

# vantelo_wine_test(<target> [DESKTOP]): runs the Windows program <target> as
# a test in the Wine session. Tests that use the shared desktop (hot keys,
# focus, synthetic input, the clipboard) take it in turns.
function(vantelo_wine_test target)
  cmake_parse_arguments(ARG "DESKTOP" "" "" ${ARGN})
  add_test(NAME ${target} COMMAND "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/support/wine-session" run $<TARGET_FILE:${target}>)
  set_tests_properties(${target} PROPERTIES FIXTURES_REQUIRED wine_session ENVIRONMENT "${VANTELO_WINE_ENVIRONMENT}")
  if(ARG_DESKTOP)
    set_tests_properties(${target} PROPERTIES RESOURCE_LOCK wine_desktop)
  endif()
endfunction()

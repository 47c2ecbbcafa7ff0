# Fails when a source folder of the backend includes a folder that stands
# above it, or a platform implementation: the platform's interfaces, the core,
# the dictation engine on top of the core, the window shell beside them, and
# the application above all three.
#   cmake -DSOURCE_DIR=<desktop/backend/src> -P layers.cmake
set(implementations "platform/linux/" "platform/windows/" "platform/testing/")
set(above_platform core/ dictation/ shell/ app/)
set(above_core dictation/ shell/ app/ ${implementations})
set(above_dictation shell/ app/ ${implementations})
set(above_shell core/ dictation/ app/ ${implementations})

set(faults "")
function(check folder)
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${folder}/*.hpp" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(source ${sources})
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" included "${line}")
      foreach(prefix ${ARGN})
        string(FIND "${included}" "${prefix}" at)
        if(at EQUAL 0)
          file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
          list(APPEND faults "${name} includes ${included}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(faults "${faults}" PARENT_SCOPE)
endfunction()

check(core ${above_core})
check(dictation ${above_dictation})
check(shell ${above_shell})
# The platform's own files, its implementations included, know nothing above it.
check(platform ${above_platform})

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Includes that run back up:\n  ${text}")
endif()

# SPDX-License-Identifier: MIT
# `cmake --install` after a partial build (say, only `--target ulsonic`)
# would copy some files and then stop at the first one that was never built,
# leaving half a prefix. This rule runs before every other install rule and
# names everything that is missing, before anything is copied.
set(_orvkit_check [[
  set(_orvkit_missing "")
  foreach(_orvkit_file
      @LIBRARIES@ "$<TARGET_FILE:orvkit_sim>" "$<TARGET_FILE:orvkit_x86>"
      "$<TARGET_FILE:ulsonic>" "$<$<TARGET_EXISTS:orvkit-pci>:$<TARGET_FILE:orvkit-pci>>"
      "$<$<TARGET_EXISTS:orvkit-i2c>:$<TARGET_FILE:orvkit-i2c>>"
      "$<$<TARGET_EXISTS:orvkit-run>:$<TARGET_FILE:orvkit-run>>" @MAN_PAGES@)
    if(NOT _orvkit_file STREQUAL "" AND NOT EXISTS "${_orvkit_file}")
      string(APPEND _orvkit_missing "\n  ${_orvkit_file}")
    endif()
  endforeach()
  if(NOT _orvkit_missing STREQUAL "")
    message(FATAL_ERROR "orvkit: nothing installed: these files have not been built:"
      "${_orvkit_missing}\nBuild them first with the default target: cmake --build @BUILD_DIR@")
  endif()
]])
string(REPLACE "@BUILD_DIR@" "${PROJECT_BINARY_DIR}" _orvkit_check "${_orvkit_check}")
# The archive of a static build (with shared libraries `orvkit` is the
# headers), and the shared libraries a virtual-board build makes besides
# (cmake/orvkitRuntimeLibs.cmake).
set(_orvkit_libs "")
if(NOT BUILD_SHARED_LIBS)
  string(APPEND _orvkit_libs " \"$<TARGET_FILE:orvkit>\"")
endif()
if(ORVKIT_PLATFORM STREQUAL "sim")
  string(APPEND _orvkit_libs " \"$<TARGET_FILE:orvkit_loader>\"")
  if(NOT BUILD_SHARED_LIBS)
    string(APPEND _orvkit_libs
      " \"$<TARGET_FILE:orvkit_sim_shared>\" \"$<TARGET_FILE:orvkit_x86_shared>\"")
  endif()
endif()
string(REPLACE "@LIBRARIES@" "${_orvkit_libs}" _orvkit_check "${_orvkit_check}")
unset(_orvkit_libs)
# The man pages, NAME.SECTION (docs/man/NAME.SECTION.scd), are built
# (docs/CMakeLists.txt) wherever scdoc is found; tests/docs.cmake renders
# each.
set(ORVKIT_MAN_PAGES orvkit-dosify.1 orvkit-i2c.1 orvkit-pci.1 orvkit-run.1 ulsonic.1 orvkit.3 orvkit-sim.7)
find_program(ORVKIT_SCDOC scdoc)
set(_orvkit_man "")
if(ORVKIT_SCDOC)
  foreach(_page ${ORVKIT_MAN_PAGES})
    string(APPEND _orvkit_man " \"${PROJECT_BINARY_DIR}/docs/man/${_page}\"")
  endforeach()
endif()
# And the HTML reference wherever Doxygen is (docs/CMakeLists.txt).
find_program(ORVKIT_DOXYGEN doxygen)
if(ORVKIT_DOXYGEN)
  string(APPEND _orvkit_man " \"${PROJECT_BINARY_DIR}/docs/html/index.html\"")
endif()
string(REPLACE "@MAN_PAGES@" "${_orvkit_man}" _orvkit_check "${_orvkit_check}")
unset(_orvkit_man)
install(CODE "${_orvkit_check}")
unset(_orvkit_check)

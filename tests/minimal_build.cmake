# SPDX-License-Identifier: MIT
# The build with only a compiler, CMake and Ninja, configured afresh in a
# scratch folder with the optional packages hidden, built with shared
# libraries and installed; a consumer built against it runs
# (tests/minimal_build/run.cmake).
if(ORVKIT_PLATFORM STREQUAL "sim" AND NOT ORVKIT_SANITIZE)
  if(TARGET orvkit-run)
    set(minimal_run ON)
  else()
    set(minimal_run OFF)
  endif()
  add_test(NAME minimal_build
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/minimal_build -DCC=${CMAKE_C_COMPILER}
            -DCXX=${CMAKE_CXX_COMPILER} -DVERSION=${PROJECT_VERSION}
            -DWITH_RUN=${minimal_run}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/minimal_build/run.cmake)
  # The longest test but the QEMU boots: started first (COST), it runs beside
  # the many short ones instead of after them.
  set_tests_properties(minimal_build PROPERTIES LABELS install TIMEOUT 300 COST 900)
endif()

# SPDX-License-Identifier: MIT
# orvkit-i2c against Debian's i2c-tools: the parity table's rows run on both,
# i2c-tools on a fake /dev/i2c-0 (an LD_PRELOAD shim) that serves the same
# register chips as the virtual board's chip= key, with the board's own chip
# model and chip= parser: the board's own position-independent objects of
# them (orvkit_sim_chips). Where those carry sanitizers or fuzzer hooks, the
# shim compiles the files again without.
if(NOT (ORVKIT_PLATFORM STREQUAL "sim" AND TARGET orvkit-i2c))
  return()
endif()

if(ORVKIT_SANITIZE OR ORVKIT_FUZZ)
  set(shim_chips ${PROJECT_SOURCE_DIR}/sim/devices.cpp ${PROJECT_SOURCE_DIR}/sim/chip_option.cpp
      ${PROJECT_SOURCE_DIR}/sim/i2c_slave.cpp ${PROJECT_SOURCE_DIR}/sim/i2c_bus.cpp)
else()
  set(shim_chips $<TARGET_OBJECTS:orvkit_sim_chips>)
endif()
add_library(orvkit_i2c_tools_shim MODULE i2c_tools_shim.cpp ${shim_chips})
target_include_directories(orvkit_i2c_tools_shim PRIVATE ${PROJECT_SOURCE_DIR}/sim)
target_link_libraries(orvkit_i2c_tools_shim PRIVATE ${CMAKE_DL_LIBS})
# An i2c-tools program is loaded with the shim: sanitizer options would make
# it demand the sanitizers' runtime first, so the shim is built without them.
set_property(TARGET orvkit_i2c_tools_shim PROPERTY COMPILE_OPTIONS -O0)
set_property(TARGET orvkit_i2c_tools_shim PROPERTY LINK_OPTIONS "")
orvkit_strict(orvkit_i2c_tools_shim)

# Debian installs i2c-tools in /usr/sbin; without them the test skips (and
# fails under CI).
find_program(ORVKIT_I2CDUMP i2cdump PATHS /usr/sbin /sbin)
set(i2c_tools_dir "")
if(ORVKIT_I2CDUMP)
  get_filename_component(i2c_tools_dir ${ORVKIT_I2CDUMP} DIRECTORY)
endif()
orvkit_test(i2c_tools_parity_test GROUP programs i2c_tools_parity_test.cpp)
add_dependencies(i2c_tools_parity_test orvkit-i2c orvkit_i2c_tools_shim)
target_compile_definitions(i2c_tools_parity_test INTERFACE
  ORVKIT_I2C_TOOL="$<TARGET_FILE:orvkit-i2c>"
  ORVKIT_I2C_TOOLS_SHIM="$<TARGET_FILE:orvkit_i2c_tools_shim>"
  ORVKIT_I2C_TOOLS_DIR="${i2c_tools_dir}")

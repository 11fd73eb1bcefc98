# SPDX-License-Identifier: MIT
# Signals sent to the running console and bus tool (virtual board builds);
# the same at random moments, many runs (bounded), and a signal that cannot
# wait for the byte under way.
if(ORVKIT_PLATFORM STREQUAL "sim" AND TARGET orvkit-i2c)
  foreach(name interrupt_test interrupt_random_test)
    orvkit_test(${name} GROUP programs ${name}.cpp)
    add_dependencies(${name} orvkit-i2c ulsonic)
    target_compile_definitions(${name} INTERFACE
      ORVKIT_I2C_TOOL="$<TARGET_FILE:orvkit-i2c>" ULSONIC_PATH="$<TARGET_FILE:ulsonic>")
  endforeach()
endif()

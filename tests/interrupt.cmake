# SPDX-License-Identifier: MIT
# Signals sent to the running console and bus tool (virtual board builds).
if(ORVKIT_PLATFORM STREQUAL "sim" AND TARGET orvkit-i2c)
  orvkit_test(interrupt_test interrupt_test.cpp)
  add_dependencies(interrupt_test orvkit-i2c ulsonic)
  target_compile_definitions(interrupt_test PRIVATE
    ORVKIT_I2C_TOOL="$<TARGET_FILE:orvkit-i2c>" ULSONIC="$<TARGET_FILE:ulsonic>")
endif()

# The same at random moments, many runs (bounded), and a signal that cannot
# wait for the byte under way.
if(ORVKIT_PLATFORM STREQUAL "sim" AND TARGET orvkit-i2c)
  orvkit_test(interrupt_random_test interrupt_random_test.cpp)
  add_dependencies(interrupt_random_test orvkit-i2c ulsonic)
  target_compile_definitions(interrupt_random_test PRIVATE
    ORVKIT_I2C_TOOL="$<TARGET_FILE:orvkit-i2c>" ULSONIC="$<TARGET_FILE:ulsonic>")
endif()

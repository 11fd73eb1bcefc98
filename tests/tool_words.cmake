# SPDX-License-Identifier: MIT
# The tools' -V, orvkit-i2c's help and its bus-number hint.
if(ORVKIT_PLATFORM STREQUAL "sim" AND TARGET orvkit-i2c)
  orvkit_test(tool_words_test GROUP programs tool_words_test.cpp)
  add_dependencies(tool_words_test orvkit-i2c orvkit-pci)
  set(run_tool "")
  if(TARGET orvkit-run)
    add_dependencies(tool_words_test orvkit-run)
    set(run_tool "$<TARGET_FILE:orvkit-run>")
  endif()
  target_compile_definitions(tool_words_test INTERFACE
    ORVKIT_I2C_TOOL="$<TARGET_FILE:orvkit-i2c>" ORVKIT_PCI_TOOL="$<TARGET_FILE:orvkit-pci>"
    ORVKIT_RUN_TOOL="${run_tool}" ORVKIT_VERSION="${PROJECT_VERSION}")
endif()

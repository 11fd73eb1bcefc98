# SPDX-License-Identifier: MIT
# The console's --help and -V: printed before the driver is opened (the built
# program, on the virtual board).
if(ORVKIT_PLATFORM STREQUAL "sim")
  orvkit_test(console_options_test GROUP programs console_options_test.cpp)
  add_dependencies(console_options_test ulsonic)
  target_compile_definitions(console_options_test INTERFACE
    ULSONIC_OPTIONS_PATH="$<TARGET_FILE:ulsonic>" ULSONIC_OPTIONS_VERSION="${PROJECT_VERSION}")
endif()

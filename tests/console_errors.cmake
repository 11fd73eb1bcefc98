# SPDX-License-Identifier: MIT
# The console's lines for a standard input that cannot be read and a standard
# output that cannot be written (the built program, on the virtual board).
if(ORVKIT_PLATFORM STREQUAL "sim")
  orvkit_test(console_errors_test GROUP programs console_errors_test.cpp)
  add_dependencies(console_errors_test ulsonic)
  target_compile_definitions(console_errors_test INTERFACE ULSONIC_PATH="$<TARGET_FILE:ulsonic>")
endif()

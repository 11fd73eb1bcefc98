# SPDX-License-Identifier: MIT
# A signal at the console's first prompt, standard input left open.
if(ORVKIT_PLATFORM STREQUAL "sim" AND TARGET ulsonic)
  orvkit_test(console_idle_signal_test GROUP programs console_idle_signal_test.cpp)
  add_dependencies(console_idle_signal_test ulsonic)
  target_compile_definitions(console_idle_signal_test INTERFACE ULSONIC_PATH="$<TARGET_FILE:ulsonic>")
endif()

# SPDX-License-Identifier: MIT
# The library frame: ports, configuration access, interrupt nesting,
# identification, clocks, sections, error state, log device, allocation and
# the time base.
orvkit_test(io_test GROUP frame io_test.cpp)
orvkit_test(identify_test GROUP frame identify_test.cpp)
orvkit_test(errors_test GROUP frame errors_test.cpp)
orvkit_test(timebase_test GROUP frame timebase_test.cpp)
orvkit_test(early_output_test early_output_test.cpp)

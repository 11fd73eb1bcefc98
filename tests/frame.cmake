# SPDX-License-Identifier: MIT
# The library frame: ports, configuration access, interrupt nesting,
# identification, clocks, sections, error state, log device, allocation and
# the time base.
orvkit_test(io_test io_test.cpp)
orvkit_test(identify_test identify_test.cpp)
orvkit_test(errors_test errors_test.cpp)
orvkit_test(timebase_test timebase_test.cpp)
orvkit_test(early_output_test early_output_test.cpp)

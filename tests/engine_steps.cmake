# SPDX-License-Identifier: MIT
# Every pin change, wait and sample of the software engine's bus steps, on
# both modules (through the driver's private header, as for engine_test).
orvkit_test(engine_steps_test GROUP i2c engine_steps_test.cpp)
target_include_directories(engine_steps_test INTERFACE ${PROJECT_SOURCE_DIR}/lib)

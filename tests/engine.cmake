# SPDX-License-Identifier: MIT
# The software bus engine is private to the driver; its test reaches it
# through the driver's private header, to drive the engine of module 1 too,
# which no board version lets the open enable.
orvkit_test(engine_test GROUP i2c engine_test.cpp)
target_include_directories(engine_test INTERFACE ${PROJECT_SOURCE_DIR}/lib)

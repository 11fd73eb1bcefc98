# Bus speed on the wires after a hardware-mode open, and polled slave mode
# against a remote master, both through the library only.
orvkit_test(speed_wire_test speed_wire_test.cpp)
target_compile_definitions(speed_wire_test PRIVATE
  ORVKIT_I2C_DECODE="${PROJECT_SOURCE_DIR}/../shared/tools/i2c-decode.sh")
orvkit_test(slave_mode_test slave_mode_test.cpp)
target_compile_definitions(slave_mode_test PRIVATE
  ORVKIT_I2C_DECODE="${PROJECT_SOURCE_DIR}/../shared/tools/i2c-decode.sh")

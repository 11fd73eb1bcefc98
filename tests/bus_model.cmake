# The virtual board's bus side: slave decoder, devices, faults, VCD trace.
orvkit_test(bus_model_test bus_model_test.cpp)
target_compile_definitions(bus_model_test PRIVATE
  ORVKIT_I2C_DECODE="${PROJECT_SOURCE_DIR}/../shared/tools/i2c-decode.sh")
orvkit_test(bus_model_library_test bus_model_library_test.cpp)
target_compile_definitions(bus_model_library_test PRIVATE
  ORVKIT_I2C_DECODE="${PROJECT_SOURCE_DIR}/../shared/tools/i2c-decode.sh")

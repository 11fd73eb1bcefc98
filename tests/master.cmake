orvkit_test(master_test master_test.cpp)
orvkit_test(master_failures_test master_failures_test.cpp)
orvkit_test(master_decode_test master_decode_test.cpp)
target_compile_definitions(master_decode_test PRIVATE
  ORVKIT_I2C_DECODE="${PROJECT_SOURCE_DIR}/../shared/tools/i2c-decode.sh")

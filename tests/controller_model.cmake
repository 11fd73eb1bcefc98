# The virtual board's I2C controller model and the remote master.
orvkit_test(controller_model_test controller_model_test.cpp)
target_compile_definitions(controller_model_test PRIVATE
  ORVKIT_I2C_DECODE="${PROJECT_SOURCE_DIR}/../shared/tools/i2c-decode.sh")

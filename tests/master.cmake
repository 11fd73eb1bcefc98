orvkit_test(master_test master_test.cpp)

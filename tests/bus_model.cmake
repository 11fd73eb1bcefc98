# SPDX-License-Identifier: MIT
# The virtual board's bus side: slave decoder, devices, faults, VCD trace.
orvkit_test(bus_model_test GROUP board bus_model_test.cpp)
orvkit_test(bus_model_library_test GROUP board bus_model_library_test.cpp)

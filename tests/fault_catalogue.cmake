# SPDX-License-Identifier: MIT
# The fault catalogue: one row per fault the virtual board can inject.
orvkit_test(fault_catalogue_test GROUP board fault_catalogue_test.cpp)

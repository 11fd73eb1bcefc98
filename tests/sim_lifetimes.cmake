# SPDX-License-Identifier: MIT
# The virtual board's parts coming and going in the middle of bus traffic.
orvkit_test(sim_lifetimes_test GROUP board sim_lifetimes_test.cpp)

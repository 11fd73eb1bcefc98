# SPDX-License-Identifier: MIT
# The processor identity asked at every call that depends on it.
orvkit_test(cpu_each_call_test GROUP frame cpu_each_call_test.cpp)

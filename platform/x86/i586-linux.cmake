# SPDX-License-Identifier: MIT
# 32-bit code for a Pentium-class processor (no cmov, no SSE), for the
# board's 32-bit system:
#   cmake -S . -B build-i586 -G Ninja -DORVKIT_PLATFORM=x86 \
#         -DCMAKE_TOOLCHAIN_FILE=platform/x86/i586-linux.cmake
set(CMAKE_C_FLAGS_INIT "-m32 -march=i586")
set(CMAKE_CXX_FLAGS_INIT "-m32 -march=i586")

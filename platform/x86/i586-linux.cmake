# SPDX-License-Identifier: MIT
# Static 32-bit executables for the board's Pentium-class processor (i586: no
# cmov, fcmov, fcomi, long nop, MMX or SSE), compiled and linked with the
# project's own i586-linux-musl toolchain, whose whole runtime (C library,
# libgcc, libstdc++) is compiled for i586 too:
#   scripts/board-toolchain.sh        # once per machine, into ORVKIT_TOOLCHAIN_DIR
#   cmake -S . -B build-i586 -G Ninja -DORVKIT_PLATFORM=x86 \
#         -DCMAKE_TOOLCHAIN_FILE=platform/x86/i586-linux.cmake
# The toolchain's folder is ORVKIT_TOOLCHAIN_DIR (a CMake variable or the
# environment variable), by default the one board-toolchain.sh uses.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i586)

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/orvkitI586Toolchain.cmake)
# try_compile projects read this file again and need the folder too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVKIT_TOOLCHAIN_DIR)

set(_orvkit_triple i586-linux-musl)
if(NOT ORVKIT_I586_TOOLCHAIN OR NOT EXISTS "${ORVKIT_TOOLCHAIN_DIR}/bin/${_orvkit_triple}-g++")
  get_filename_component(_orvkit_script "${CMAKE_CURRENT_LIST_DIR}/../../scripts/board-toolchain.sh"
                         ABSOLUTE)
  message(FATAL_ERROR
    "The i586 toolchain is not in ${ORVKIT_TOOLCHAIN_DIR}. Build it once per machine with\n"
    "  ${_orvkit_script}\n"
    "(GCC 12 and musl from Debian packages; about 7 min with 8 jobs, 15 to 25 min on 2 cores; as root it "
    "installs the packages it needs), or point ORVKIT_TOOLCHAIN_DIR at a folder it made.")
endif()

set(CMAKE_C_COMPILER "${ORVKIT_TOOLCHAIN_DIR}/bin/${_orvkit_triple}-gcc")
set(CMAKE_CXX_COMPILER "${ORVKIT_TOOLCHAIN_DIR}/bin/${_orvkit_triple}-g++")
# Link-time optimisation needs the archiver that loads GCC's plugin.
set(CMAKE_AR "${ORVKIT_TOOLCHAIN_DIR}/bin/${_orvkit_triple}-gcc-ar")
set(CMAKE_RANLIB "${ORVKIT_TOOLCHAIN_DIR}/bin/${_orvkit_triple}-gcc-ranlib")
# Headers, libraries and packages (CLI11) from the toolchain's own folder only:
# the host's /usr/include is glibc's and built for another processor.
set(CMAKE_FIND_ROOT_PATH "${ORVKIT_TOOLCHAIN_DIR}/${_orvkit_triple}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_C_FLAGS_INIT "-march=i586")
set(CMAKE_CXX_FLAGS_INIT "-march=i586")
# The toolchain has no shared runtime: everything it links is static.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

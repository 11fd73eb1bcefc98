# SPDX-License-Identifier: MIT
# Where the project's i586 toolchain is (scripts/board-toolchain.sh makes it),
# for the i586 board build and the i586 test programs: ORVKIT_TOOLCHAIN_DIR, as
# a CMake variable or in the environment, by default the script's own folder.
# Sets ORVKIT_I586_TOOLCHAIN to the folder when a complete toolchain is there
# (the script writes its stamp last), else to "".
include_guard(GLOBAL)
if(NOT ORVKIT_TOOLCHAIN_DIR)
  if(DEFINED ENV{ORVKIT_TOOLCHAIN_DIR} AND NOT "$ENV{ORVKIT_TOOLCHAIN_DIR}" STREQUAL "")
    set(ORVKIT_TOOLCHAIN_DIR "$ENV{ORVKIT_TOOLCHAIN_DIR}")
  else()
    set(ORVKIT_TOOLCHAIN_DIR /var/cache/orvkit/i586-linux-musl)
  endif()
endif()
set(ORVKIT_TOOLCHAIN_DIR "${ORVKIT_TOOLCHAIN_DIR}" CACHE PATH
    "The i586 toolchain made by scripts/board-toolchain.sh, for the i586 board build")
if(EXISTS "${ORVKIT_TOOLCHAIN_DIR}/orvkit-toolchain.stamp")
  set(ORVKIT_I586_TOOLCHAIN "${ORVKIT_TOOLCHAIN_DIR}")
else()
  set(ORVKIT_I586_TOOLCHAIN "")
endif()

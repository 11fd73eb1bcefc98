# SPDX-License-Identifier: MIT
# A faster linker where Debian has one installed: mold, else lld, else the
# compiler's own. The suite links a few dozen executables against the
# library, the board and GoogleTest, and these link them in a fraction of
# the time. Builds for the board itself (ORVKIT_PLATFORM=x86: static,
# link-time optimised, 32-bit) keep the compiler's linker.
#   -DORVKIT_LINKER=auto (default) | default | mold | lld | gold
set(ORVKIT_LINKER auto CACHE STRING "Linker for the virtual-board build: auto (mold, then lld), default, or a -fuse-ld= name")
if(ORVKIT_PLATFORM STREQUAL "sim" AND NOT ORVKIT_LINKER STREQUAL "default")
  include(CheckLinkerFlag)
  if(ORVKIT_LINKER STREQUAL "auto")
    set(candidates mold lld)
  else()
    set(candidates ${ORVKIT_LINKER})
  endif()
  set(chosen "")
  foreach(ld ${candidates})
    string(MAKE_C_IDENTIFIER "ORVKIT_HAVE_LD_${ld}" have)
    check_linker_flag(CXX "-fuse-ld=${ld}" ${have})
    if(${have})
      set(chosen ${ld})
      break()
    endif()
  endforeach()
  if(chosen)
    add_link_options(-fuse-ld=${chosen})
    # A program calls only the library, and the library calls the backend:
    # mold leaves a shared backend the program itself never names out of its
    # needed libraries, and the program then fails to start. Keep every one.
    if(BUILD_SHARED_LIBS)
      add_link_options(-Wl,--no-as-needed)
    endif()
    message(STATUS "Linking with ${chosen}")
  elseif(ORVKIT_LINKER STREQUAL "auto")
    message(STATUS "Neither mold nor lld found (apt-get install mold): linking with the compiler's default")
  else()
    message(FATAL_ERROR "ORVKIT_LINKER=${ORVKIT_LINKER}: the compiler cannot link with it")
  endif()
endif()

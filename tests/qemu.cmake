# SPDX-License-Identifier: MIT
# The programs for the board, built as they ship (-DORVKIT_PLATFORM=x86,
# static, link-time optimised) for x86-64 and for 32-bit i586, and tested
# where they can really run: as the only userland of an emulated PC under
# QEMU, whose ports and PCI configuration space are real emulated hardware.
#
# The two board builds are sub-builds of this tree, made by
# cmake/orvkitSubBuilds.cmake; their programs land in board-<arch>/bin/.

include(CheckCXXSourceCompiles)

set(ORVKIT_QEMU_RUN ${PROJECT_SOURCE_DIR}/scripts/qemu-run.sh CACHE FILEPATH
    "qemu-run.sh, which boots a throw-away PC in QEMU to run the board programs")

# The host's own 32-bit C library (g++-multilib), static: the bare backend's
# compile below needs its headers, and orvkit-run's 32-bit probe is built with
# it where the i586 toolchain is missing (runner.cmake).
set(CMAKE_REQUIRED_FLAGS "-m32 -march=i586")
set(CMAKE_REQUIRED_LINK_OPTIONS "-m32;-static")
set(CMAKE_REQUIRED_QUIET ON)
check_cxx_source_compiles("#include <cstdio>\nint main() { std::puts(\"\"); }"
                          ORVKIT_HAVE_STATIC_M32)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
unset(CMAKE_REQUIRED_QUIET)

# The bare protected-mode path of the backend (cli/sti, uclock ticks) cannot
# run here, but it must keep compiling: build it as DJGPP would see it, with a
# stand-in for the one declaration DJGPP's <time.h> has and glibc's has not.
if(ORVKIT_HAVE_STATIC_M32)
  add_library(x86_bare_backend OBJECT ${PROJECT_SOURCE_DIR}/platform/x86/x86_platform.cpp)
  target_include_directories(x86_bare_backend PRIVATE ${PROJECT_SOURCE_DIR}/lib)
  target_compile_options(x86_bare_backend PRIVATE -m32 -march=i586 -O2 -fno-pie -U__linux__
    -D__DJGPP__=2 -include ${CMAKE_CURRENT_SOURCE_DIR}/qemu/djgpp_shim.h)
  orvkit_strict(x86_bare_backend)
  # Compiled as it ships, also in the sanitizer build (ORVKIT_SANITIZE).
  target_compile_options(x86_bare_backend PRIVATE -fno-sanitize=all -fomit-frame-pointer)
endif()

# Where the board builds are and how to boot them, for the helpers and the tests.
function(orvkit_board_definitions name)
  target_compile_definitions(${name} PRIVATE
    BOARD_X86_64_BIN="${CMAKE_BINARY_DIR}/board-x86_64/bin"
    GUEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}/qemu/guest"
    QEMU_RUN="${ORVKIT_QEMU_RUN}"
    QEMU_BOOT_DIR="${CMAKE_CURRENT_BINARY_DIR}/qemu-boot"
    SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if("i586" IN_LIST board_archs)
    target_compile_definitions(${name} PRIVATE BOARD_I586_BIN="${CMAKE_BINARY_DIR}/board-i586/bin")
  else()
    target_compile_definitions(${name} PRIVATE BOARD_I586_BIN=""
                               BOARD_I586_MISSING="${board_i586_missing}")
  endif()
  # The DOS programs and the extender's stub, whose machine code the i586
  # scan covers too.
  if(TARGET dos-programs)
    target_compile_definitions(${name} PRIVATE BOARD_DOS_DIR="${CMAKE_BINARY_DIR}/board-dos"
      DOS_STUB="${ORVKIT_DOS_STUB}" DOS_STUB_RANGES="${CMAKE_BINARY_DIR}/dos/orvstub.ranges"
      BOARD_DOS_MISSING="")
  else()
    set(why "${board_dos_missing}")
    if(why STREQUAL "")
      set(why "the DOS programs were not built (no orvkit-dosify in this build)")
    endif()
    target_compile_definitions(${name} PRIVATE BOARD_DOS_DIR="" DOS_STUB="" DOS_STUB_RANGES=""
      BOARD_DOS_MISSING="${why}")
  endif()
  if(ORVKIT_HAVE_STATIC_M32)
    target_compile_definitions(${name} PRIVATE
      BARE_BACKEND_OBJECT="$<TARGET_OBJECTS:x86_bare_backend>")
  else()
    target_compile_definitions(${name} PRIVATE BARE_BACKEND_OBJECT="")
  endif()
endfunction()

# The helpers the board tests use, compiled once. They are optimised: they
# match whole disassemblies line by line with std::regex (boardtest::Pattern,
# the one file that instantiates it), which unoptimised runs several times
# slower. -O1 with line tables scans as fast as the build type's -O2 -g and
# compiles quicker. The
# test files themselves gain nothing from optimisation and are compiled as
# the rest of the suite's (ORVKIT_TEST_OPTIONS).
set(ORVKIT_BOARD_TEST_OPTIONS -O1)
if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Debug)$")
  list(APPEND ORVKIT_BOARD_TEST_OPTIONS -g1)
endif()
add_library(board_programs OBJECT qemu/board_programs.cpp)
target_link_libraries(board_programs PRIVATE GTest::gtest)
target_compile_options(board_programs PRIVATE ${ORVKIT_BOARD_TEST_OPTIONS})
orvkit_strict(board_programs)
orvkit_board_definitions(board_programs)
target_include_directories(board_programs PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

function(orvkit_board_test name label)
  add_executable(${name} ${ARGN} $<TARGET_OBJECTS:board_programs>)
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
  orvkit_test_runtime(${name})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/qemu)
  target_compile_options(${name} PRIVATE ${ORVKIT_TEST_OPTIONS})
  orvkit_strict(${name})
  orvkit_board_definitions(${name})
  # The board builds are needed when the tests run, not to compile them: they
  # are part of the default build, so a dependency here would only hold the
  # compile of these sources back until both board builds are done.
  if(label STREQUAL "qemu")
    # One guest a build runs the programs of all its tests (the fixture
    # qemu_boot_<arch> below); the tests only read what it kept.
    # A property's list value does not survive gtest_discover_tests: the
    # second fixture, the suite's temporary-directory check, is set by an
    # include file read after the discovered tests' own.
    set(fixtures ${CMAKE_CURRENT_BINARY_DIR}/${name}_fixtures.cmake)
    file(WRITE ${fixtures} "")
    foreach(arch x86_64 i586)
      gtest_discover_tests(${name} TEST_FILTER "*/${arch}" DISCOVERY_TIMEOUT 30
                           TEST_LIST ${name}_${arch}_tests
                           PROPERTIES LABELS ${label} FIXTURES_REQUIRED qemu_boot_${arch})
      file(APPEND ${fixtures} "if(${name}_${arch}_tests)\n  set_tests_properties(\${${name}_${arch}_tests} "
                              "PROPERTIES FIXTURES_REQUIRED \"qemu_boot_${arch};orvkit_temp_dir\")\nendif()\n")
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${fixtures})
  else()
    # Tenths of a second to a second each, against milliseconds for most of
    # the suite's tests: started early (COST), beside the longest ones, they
    # do not leave one slot running them alone at the end.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES LABELS ${label} COST 100
                         FIXTURES_REQUIRED orvkit_temp_dir)
  endif()
endfunction()

# Boots one PC a build for the QEMU tests. A boot takes some seconds: start
# them first, so that the rest of the suite runs beside them.
add_executable(qemu_boot qemu/qemu_boot.cpp $<TARGET_OBJECTS:board_programs>)
target_include_directories(qemu_boot PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/qemu)
target_compile_options(qemu_boot PRIVATE ${ORVKIT_TEST_OPTIONS})
orvkit_strict(qemu_boot)
foreach(arch x86_64 i586)
  add_test(NAME qemu_boot_${arch} COMMAND qemu_boot ${arch})
  set_tests_properties(qemu_boot_${arch} PROPERTIES FIXTURES_SETUP qemu_boot_${arch} LABELS qemu
                       COST 1000 TIMEOUT 240)
endforeach()

# The programs in the emulated PC: console, orvkit-pci, port-right refusal and grants.
orvkit_board_test(qemu_test qemu qemu/qemu_test.cpp)
# The machine code of the board builds: the bare in instruction, the i586 set, cli/sti.
orvkit_board_test(board_code_test disasm qemu/board_code_test.cpp)
# The whole i586 executables, runtime included: the Pentium's instructions
# only, and each program started on an emulated Pentium.
orvkit_board_test(board_i586_test disasm qemu/board_i586_test.cpp)

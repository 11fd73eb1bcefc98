# SPDX-License-Identifier: MIT
# The sub-builds of this tree that the suite tests: the board builds
# (board-x86_64/, board-i586/; tests/qemu.cmake tests them, with board_archs
# and board_i586_missing from here) and the fuzz build (fuzz-build/ in
# fuzz_dir, tests/fuzz.cmake). Included from the top-level
# CMakeLists.txt before any target of the tree's own, since Ninja starts the
# ready steps in the order the build file lists them: so the sub-builds,
# each a long chain of compiles of its own, start at once and run beside the
# main build's compiles instead of after them; the longest, the fuzz
# build, first.
#
# Each sub-build's own build (cmake --build) runs as many jobs as
# CMAKE_BUILD_PARALLEL_LEVEL says, which `make` sets to its JOBS; left
# unset, Ninja would start one a core of the machine in each, whatever the
# outer build was given (15 at once a sub-build on a shared 15-core
# machine).
include_guard(GLOBAL)
include(ExternalProject)

# The fuzz harnesses, built by clang. Without clang the fuzz tests skip with
# the reason (tests/fuzz.cmake).
find_program(ORVKIT_FUZZ_CXX NAMES clang++-14 clang++ DOC "clang++ with libFuzzer, for the fuzz harnesses")
find_program(ORVKIT_FUZZ_CC NAMES clang-14 clang DOC "clang, for the fuzz harnesses")
set(fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-build)
if(ORVKIT_FUZZ_CXX AND ORVKIT_FUZZ_CC AND NOT ORVKIT_SANITIZE)
  ExternalProject_Add(fuzz-build
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${fuzz_dir}
    PREFIX ${CMAKE_BINARY_DIR}/fuzz-build.ep
    CMAKE_ARGS -DCMAKE_C_COMPILER=${ORVKIT_FUZZ_CC} -DCMAKE_CXX_COMPILER=${ORVKIT_FUZZ_CXX}
      # -O1 with line tables, as fuzzing builds usually are: quicker to build
      # than -O2 -g, and reports still name file and line.
      -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only"
      "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" -DORVKIT_FUZZ=ON -DORVKIT_TESTS=OFF -DORVKIT_BENCH=OFF
      # The board's files compiled a few at a time as one unit (a unity
      # build, which the library declines): each file alone parses the same
      # standard headers and instruments the same inline code again. The
      # same functions get the same coverage and sanitizer checks, for less
      # compile.
      -DCMAKE_UNITY_BUILD=ON
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target fuzzers
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
endif()

# The two board builds are sub-builds of this tree (board-x86_64/ and
# board-i586/), since a build has one backend and this one links the virtual
# board. Their programs land in board-<arch>/bin/.
#
# They are the shipped build type, RelWithDebInfo, with its code generation
# (-O2 -DNDEBUG) but line tables and function names only for debug
# information (-g1 instead of -g): GCC's debug information never changes the
# code (the stripped programs are the same byte for byte), the tests read
# only which source file a function comes from (nm -l), and the full -g
# costs a good part of each sub-build's compile.

# The i586 board build uses the project's own i586 toolchain
# (scripts/board-toolchain.sh), whose runtime holds nothing beyond i586 either.
include(${PROJECT_SOURCE_DIR}/cmake/orvkitI586Toolchain.cmake)
set(board_archs x86_64)
set(board_i586_missing "")
if(ORVKIT_I586_TOOLCHAIN)
  list(APPEND board_archs i586)
else()
  string(CONCAT board_i586_missing
         "the i586 board build was left out: no i586 toolchain in ${ORVKIT_TOOLCHAIN_DIR} (build it "
         "with scripts/board-toolchain.sh and configure again, as .ci/run does)")
  message(STATUS "${board_i586_missing}")
endif()

# CMake never changes the compiler of a folder it has configured: a sub-build
# made with another toolchain (an older one, another folder, or the host's
# 32-bit compiler of earlier versions) would go on building with it. Start
# the sub-build NAME (binary folder NAME, ExternalProject folder NAME.ep)
# afresh whenever the i586 toolchain differs from the one it was made with.
function(orvkit_fresh_for_toolchain name)
  file(READ "${ORVKIT_I586_TOOLCHAIN}/orvkit-toolchain.stamp" now)
  string(PREPEND now "${ORVKIT_I586_TOOLCHAIN}\n")
  set(seen_file "${CMAKE_BINARY_DIR}/${name}.toolchain")
  set(seen "")
  if(EXISTS "${seen_file}")
    file(READ "${seen_file}" seen)
  endif()
  if(NOT seen STREQUAL now)
    file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/${name} ${CMAKE_BINARY_DIR}/${name}.ep)
    file(WRITE "${seen_file}" "${now}")
  endif()
endfunction()

foreach(arch ${board_archs})
  set(args
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
    -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${CMAKE_BINARY_DIR}/board-${arch}/bin
    -DORVKIT_PLATFORM=x86 -DORVKIT_TESTS=OFF -DORVKIT_BENCH=OFF -DORVKIT_TOOLS=${ORVKIT_TOOLS}
    -DORVKIT_QEMU_GUEST=ON -DORVKIT_SIM_UNITY=ON)
  if(arch STREQUAL "i586")
    list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/platform/x86/i586-linux.cmake
                     -DORVKIT_TOOLCHAIN_DIR=${ORVKIT_TOOLCHAIN_DIR})
    orvkit_fresh_for_toolchain(board-i586)
  else()
    list(APPEND args -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER})
  endif()
  ExternalProject_Add(board-${arch}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/board-${arch}
    PREFIX ${CMAKE_BINARY_DIR}/board-${arch}.ep
    CMAKE_ARGS ${args}
    # Everything the documented board builds make (their default target,
    # the virtual board included), not only the programs the tests run: a
    # file that builds for the host but not with the board's toolchain then
    # stops the suite's build. The QEMU tests' probes besides.
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target all qemu-guest-programs
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
endforeach()

# The DOS programs' ELF parts, with the i586 toolchain: board-dos/ is the
# board build on the x86 backend's DOS flavour (real port instructions and
# cli/sti), board-dos/virtual/ the console on the virtual board, as
# build/samples/ulsonic/ulsonic is on Linux. cmake/orvkitDosPrograms.cmake
# makes the .EXE files of them, in the same folders.
set(board_dos_missing "")
if(ORVKIT_I586_TOOLCHAIN)
  set(i586_args -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/platform/x86/i586-linux.cmake
      -DORVKIT_TOOLCHAIN_DIR=${ORVKIT_TOOLCHAIN_DIR} -DCMAKE_BUILD_TYPE=RelWithDebInfo
      "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
      -DORVKIT_TESTS=OFF -DORVKIT_BENCH=OFF)
  set(dos_programs ulsonic orvkit-pci)
  if(ORVKIT_TOOLS)
    list(APPEND dos_programs orvkit-i2c)
  endif()
  set(byproducts "")
  foreach(program ${dos_programs})
    list(APPEND byproducts ${CMAKE_BINARY_DIR}/board-dos/bin/${program})
  endforeach()
  orvkit_fresh_for_toolchain(board-dos)
  ExternalProject_Add(board-dos
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/board-dos
    PREFIX ${CMAKE_BINARY_DIR}/board-dos.ep
    CMAKE_ARGS ${i586_args} -DORVKIT_PLATFORM=x86 -DORVKIT_X86_DOS=ON -DORVKIT_TOOLS=${ORVKIT_TOOLS}
      -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${CMAKE_BINARY_DIR}/board-dos/bin
    # The documented DOS build's default target, as for the board builds.
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target all
    BUILD_BYPRODUCTS ${byproducts}
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
  # The virtual board's folder is board-dos/virtual/ (the first sub-build
  # has no folder of that name).
  orvkit_fresh_for_toolchain(board-dos/virtual)
  ExternalProject_Add(board-dos-virtual
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/board-dos/virtual
    PREFIX ${CMAKE_BINARY_DIR}/board-dos/virtual.ep
    CMAKE_ARGS ${i586_args} -DORVKIT_PLATFORM=sim -DORVKIT_TOOLS=OFF
      -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${CMAKE_BINARY_DIR}/board-dos/virtual/bin
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target ulsonic
    BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/board-dos/virtual/bin/ulsonic
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
  unset(i586_args)
  unset(byproducts)
else()
  string(CONCAT board_dos_missing
         "the DOS build (build/board-dos) was left out: no i586 toolchain in ${ORVKIT_TOOLCHAIN_DIR} "
         "(build it with scripts/board-toolchain.sh and configure again, as .ci/run does)")
  message(STATUS "${board_dos_missing}")
endif()
unset(args)

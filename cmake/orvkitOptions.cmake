# SPDX-License-Identifier: MIT
# What the build takes beyond a compiler, CMake and Ninja. The library, its
# backends, the console, orvkit-pci and orvkit-run need nothing more; the test
# suite, the benchmarks and the bus tool each need a package. Each of those
# options is AUTO by default: on where its package is found, off (with a
# note) where it is not. Set to ON, a missing package stops the configure
# with the Debian package to install; OFF leaves the part out.

include(GNUInstallDirs)

# orvkit_optional_part(VAR DOC FOUND PACKAGES)
#   VAR       the option (ORVKIT_TESTS ...), left as ON or OFF for the build
#   FOUND     whether what it needs was found
#   PACKAGES  the Debian packages that bring it
macro(orvkit_optional_part var doc found packages)
  set(${var} AUTO CACHE STRING "${doc}: AUTO (where ${packages} is installed), ON or OFF")
  set_property(CACHE ${var} PROPERTY STRINGS AUTO ON OFF)
  string(TOUPPER "${${var}}" _orvkit_value)
  if(_orvkit_value STREQUAL "AUTO")
    if(${found})
      set(${var} ON)
    else()
      set(${var} OFF)
      message(STATUS "${var}: off, as ${packages} is not installed (apt-get install ${packages}; "
                     "-D${var}=ON insists)")
    endif()
  elseif(${var})
    if(NOT ${found})
      message(FATAL_ERROR "${var}=ON: ${doc} needs ${packages}, which is not installed: "
                          "apt-get install ${packages} (or configure with -D${var}=OFF)")
    endif()
    set(${var} ON)
  else()
    set(${var} OFF)
  endif()
  unset(_orvkit_value)
endmacro()

find_package(GTest QUIET)
set(orvkit_have_gtest OFF)
if(GTest_FOUND AND TARGET GTest::gtest AND TARGET GTest::gmock)
  set(orvkit_have_gtest ON)
endif()
orvkit_optional_part(ORVKIT_TESTS "The test suite" orvkit_have_gtest "libgtest-dev libgmock-dev")

find_package(benchmark QUIET)
orvkit_optional_part(ORVKIT_BENCH "The benchmarks" benchmark_FOUND "libbenchmark-dev")

find_package(CLI11 QUIET)
orvkit_optional_part(ORVKIT_TOOLS "The bus tool orvkit-i2c (orvkit-pci needs nothing and is always built)"
                     CLI11_FOUND "libcli11-dev")

# Shared libraries (BUILD_SHARED_LIBS=ON): each carries a soname of the
# version's first two numbers (liborvkit.so.0.1), which change when the
# interface does while the version is below 1. The installed programs find
# them next door (RUNPATH $ORIGIN/../lib), wherever the prefix is moved.
option(BUILD_SHARED_LIBS "Build the library and its backends as shared libraries" OFF)
if(BUILD_SHARED_LIBS AND ORVKIT_PLATFORM STREQUAL "x86")
  # The board's system has no C library to share: its programs are static.
  message(STATUS "ORVKIT_PLATFORM=x86: the libraries are static (BUILD_SHARED_LIBS ignored)")
  set(BUILD_SHARED_LIBS OFF)
endif()
if(BUILD_SHARED_LIBS)
  set(CMAKE_INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()
set(ORVKIT_SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})

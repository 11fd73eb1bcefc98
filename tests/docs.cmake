# SPDX-License-Identifier: MIT
# The documentation: the API reference builds without a warning (every
# public function, type, constant and parameter documented), the man pages
# render without a warning, every link in README.md and docs/*.md resolves,
# and the README's first program is the one the build makes and says what
# the README shows; the transactions' sample runs and prints what it should.
find_program(ORVKIT_TEST_DOXYGEN doxygen)
find_program(ORVKIT_TEST_SCDOC scdoc)
find_program(ORVKIT_TEST_GROFF groff)
foreach(tool DOXYGEN SCDOC GROFF)
  if(NOT ORVKIT_TEST_${tool})
    set(ORVKIT_TEST_${tool} "")
  endif()
endforeach()
string(REPLACE ";" " " orvkit_man_pages_words "${ORVKIT_MAN_PAGES}")
orvkit_test(docs_test GROUP programs docs_test.cpp)
# The API reference's declarations are read from Doxygen's XML with libxml2;
# without it (libxml2-dev) that test skips as for a missing tool.
find_package(LibXml2 QUIET)
if(LibXml2_FOUND)
  target_link_libraries(docs_test INTERFACE LibXml2::LibXml2)
  target_compile_definitions(docs_test INTERFACE ORVKIT_HAVE_LIBXML2=1)
else()
  target_compile_definitions(docs_test INTERFACE ORVKIT_HAVE_LIBXML2=0)
endif()
target_compile_definitions(docs_test INTERFACE
  ORVKIT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  ORVKIT_BUILD_DIR="${PROJECT_BINARY_DIR}"
  ORVKIT_NINJA="${CMAKE_MAKE_PROGRAM}"
  ORVKIT_DOXYFILE="${PROJECT_BINARY_DIR}/docs/Doxyfile"
  ORVKIT_DOXYGEN="${ORVKIT_TEST_DOXYGEN}"
  ORVKIT_SCDOC="${ORVKIT_TEST_SCDOC}"
  ORVKIT_GROFF="${ORVKIT_TEST_GROFF}"
  ORVKIT_MAN_PAGES="${orvkit_man_pages_words}"
  FIRST_PATH="$<TARGET_FILE:first>"
  XFER_PATH="$<TARGET_FILE:xfer>")
add_dependencies(docs_test first xfer)
# The tools whose --help the man pages follow; a tool this build leaves out
# (ORVKIT_TOOLS=OFF, orvkit-run off Linux x86-64) is "".
foreach(tool orvkit-dosify orvkit-i2c orvkit-pci orvkit-run)
  string(REGEX REPLACE "^orvkit-" "" key ${tool})
  string(TOUPPER ${key} key)
  if(TARGET ${tool})
    target_compile_definitions(docs_test INTERFACE ORVKIT_${key}_TOOL="$<TARGET_FILE:${tool}>")
    add_dependencies(docs_test ${tool})
  else()
    target_compile_definitions(docs_test INTERFACE ORVKIT_${key}_TOOL="")
  endif()
endforeach()

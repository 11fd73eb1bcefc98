# SPDX-License-Identifier: MIT
# orvkit_add_dos_executable(<target> [NAME <OUT.EXE>])
#
# Makes the program <target> a DOS program as well: after each link,
# orvkit-dosify writes OUT.EXE beside the target's file. <target> must be
# a static i586 executable, as the i586 toolchain builds them
# (platform/x86/i586-linux.cmake), linked with orvkit::orvkit and the x86
# backend built in its DOS flavour (-DORVKIT_X86_DOS=ON). OUT.EXE is by
# default the target's name in upper case, letters, digits and _ only, cut
# to eight characters, with .EXE.
#
# orvkit-dosify is a host program of orvkit's (built where the i586
# toolchain is): the cache variable ORVKIT_DOSIFY names it, else it is
# looked for beside this package's prefix and in PATH.
include_guard(GLOBAL)

function(orvkit_add_dos_executable target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAME" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "orvkit_add_dos_executable: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "orvkit_add_dos_executable: ${target} is not a target")
  endif()
  if(NOT arg_NAME)
    string(TOUPPER "${target}" name)
    string(REGEX REPLACE "[^A-Z0-9_]" "" name "${name}")
    string(SUBSTRING "${name}" 0 8 name)
    if(name STREQUAL "")
      message(FATAL_ERROR "orvkit_add_dos_executable: no DOS name from '${target}'; give NAME")
    endif()
    set(arg_NAME "${name}.EXE")
  endif()
  if(NOT ORVKIT_DOSIFY)
    # A cross build finds programs on the host (the i586 toolchain file
    # says so for programs already; NO_CMAKE_FIND_ROOT_PATH for any other).
    find_program(ORVKIT_DOSIFY orvkit-dosify HINTS "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../../../bin"
                 NO_CMAKE_FIND_ROOT_PATH DOC "orvkit-dosify, which makes static i586 programs DOS programs")
  endif()
  if(NOT ORVKIT_DOSIFY)
    message(FATAL_ERROR "orvkit_add_dos_executable: orvkit-dosify not found: install orvkit built "
                        "where its i586 toolchain is, or set ORVKIT_DOSIFY")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${ORVKIT_DOSIFY} $<TARGET_FILE:${target}> $<TARGET_FILE_DIR:${target}>/${arg_NAME}
    COMMENT "DOS program ${arg_NAME}" VERBATIM)
  set_property(TARGET ${target} APPEND PROPERTY ADDITIONAL_CLEAN_FILES
               $<TARGET_FILE_DIR:${target}>/${arg_NAME})
endfunction()

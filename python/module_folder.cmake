# SPDX-License-Identifier: MIT
# orvkit_python_module_folder(OUT PYTHON PREFIX OVERRIDE): the folder, as an
# absolute path, in which PYTHON looks for modules installed under PREFIX
# (module_dir.py beside this file), or OVERRIDE (ORVKIT_PYTHON_DIR, relative
# to PREFIX unless absolute) when it is not empty. The install
# (install_module.cmake) and the suite (tests/python.cmake) both ask it, so
# the tests find the module where the install put it.
function(orvkit_python_module_folder out python prefix override)
  set(dir "${override}")
  if(dir STREQUAL "")
    execute_process(COMMAND ${python} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/module_dir.py ${prefix}
                    OUTPUT_VARIABLE dir RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR dir STREQUAL "")
      message(FATAL_ERROR "${python} could not name its module folder for ${prefix} "
                          "(set -DORVKIT_PYTHON_DIR=)")
    endif()
  endif()
  if(NOT IS_ABSOLUTE "${dir}")
    set(dir "${prefix}/${dir}")
  endif()
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()

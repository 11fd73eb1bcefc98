# SPDX-License-Identifier: MIT
# Removes what an install put in place, as its manifest lists it:
#   cmake -DMANIFEST=build/install_manifest.txt -P cmake/orvkitUninstall.cmake
# (`make uninstall`, the build's `uninstall` target). The paths in the
# manifest already carry the DESTDIR of that install. Folders of orvkit's own
# (include/orvkit, lib/cmake/orvkit, share/doc/orvkit, the Python package)
# go when they are left empty; shared ones (bin, lib, share/man/man1) stay.
# A file already gone is named and passed over; one that cannot be removed
# fails the uninstall, after every other has been tried.
if(NOT DEFINED MANIFEST OR NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "orvkit: no install manifest '${MANIFEST}': nothing is known to be "
                      "installed from this build (install first: cmake --install <build>)")
endif()
file(STRINGS "${MANIFEST}" files)
set(failed "")
set(folders "")
foreach(f ${files})
  if(IS_SYMLINK "${f}" OR EXISTS "${f}")
    file(REMOVE "${f}")
    if(IS_SYMLINK "${f}" OR EXISTS "${f}")
      list(APPEND failed "${f}")
    else()
      message(STATUS "Removed: ${f}")
    endif()
  else()
    message(STATUS "Not there: ${f}")
  endif()
  get_filename_component(dir "${f}" DIRECTORY)
  list(APPEND folders "${dir}")
  # Python compiles a module it imports next to it, where it may write.
  if(f MATCHES "\\.py$")
    get_filename_component(name "${f}" NAME_WE)
    file(GLOB compiled "${dir}/__pycache__/${name}.*.pyc")
    if(NOT compiled STREQUAL "")
      file(REMOVE ${compiled})
    endif()
    list(APPEND folders "${dir}/__pycache__")
  endif()
endforeach()
# Emptied folders of orvkit's own, the deepest first (the parents of a
# removed file up to the first one that is not orvkit's).
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)
foreach(dir ${folders})
  while(dir MATCHES "/orvkit[^/]*(/|$)")
    file(GLOB inside LIST_DIRECTORIES true "${dir}/*" "${dir}/.*")
    if(NOT IS_DIRECTORY "${dir}" OR NOT inside STREQUAL "")
      break()
    endif()
    file(REMOVE_RECURSE "${dir}")
    message(STATUS "Removed folder: ${dir}")
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
endforeach()
if(NOT failed STREQUAL "")
  string(REPLACE ";" "\n  " failed "${failed}")
  message(FATAL_ERROR "orvkit: could not remove:\n  ${failed}")
endif()

# SPDX-License-Identifier: MIT
# Shared libraries that load on their own (virtual-board builds only; the
# board's programs are static): one per backend, each with the library
# inside, so that nothing a program, dlopen or ctypes loads leaves a seam
# function (plat_*) undefined, and liborvkit.so, which names the build's
# backend (the virtual board) as needed and so gives whoever loads it the
# whole API.
#
# With BUILD_SHARED_LIBS=ON the backends' targets (orvkit_sim, orvkit_x86)
# are these libraries. In a static build they are made besides the archives
# from the same objects and installed without the development links
# (liborvkit_sim.so and so on), so that -lorvkit_sim still links the archive
# and a program stays static; they are there to be loaded at run time (the
# Python module, dlopen).
#
# Targets: orvkit_sim_shared, orvkit_x86_shared (aliases of the backends in
# a shared build) and orvkit_loader (liborvkit.so).
if(NOT ORVKIT_PLATFORM STREQUAL "sim")
  return()
endif()

set(ORVKIT_RUNTIME_DIR ${PROJECT_BINARY_DIR}/runtime-libs)
if(BUILD_SHARED_LIBS)
  set(orvkit_sim_shared orvkit_sim)
  set(orvkit_x86_shared orvkit_x86)
else()
  set(orvkit_sim_shared orvkit_sim_shared)
  set(orvkit_x86_shared orvkit_x86_shared)
  add_library(orvkit_sim_shared SHARED $<TARGET_OBJECTS:orvkit_sim_objects>
    $<TARGET_OBJECTS:orvkit_sim_chips> $<TARGET_OBJECTS:orvkit_objects>)
  add_library(orvkit_x86_shared SHARED $<TARGET_OBJECTS:orvkit_x86_objects>
    $<TARGET_OBJECTS:orvkit_objects>)
  set_target_properties(orvkit_sim_shared PROPERTIES OUTPUT_NAME orvkit_sim)
  set_target_properties(orvkit_x86_shared PROPERTIES OUTPUT_NAME orvkit_x86)
  set_target_properties(orvkit_sim_shared orvkit_x86_shared PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${ORVKIT_RUNTIME_DIR})
endif()
set_target_properties(${orvkit_sim_shared} ${orvkit_x86_shared} PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${ORVKIT_SOVERSION})

add_library(orvkit_loader SHARED ${PROJECT_SOURCE_DIR}/lib/loader.c)
set_target_properties(orvkit_loader PROPERTIES OUTPUT_NAME orvkit
  LIBRARY_OUTPUT_DIRECTORY ${ORVKIT_RUNTIME_DIR}
  VERSION ${PROJECT_VERSION} SOVERSION ${ORVKIT_SOVERSION}
  # Its backend lies next to it, wherever the prefix is moved.
  INSTALL_RPATH "$ORIGIN")
# It calls nothing of its backend's, which a linker that drops unused
# libraries (--as-needed, the default on some systems) would leave out.
target_link_options(orvkit_loader PRIVATE LINKER:--no-as-needed)
target_link_libraries(orvkit_loader PRIVATE ${orvkit_sim_shared})
orvkit_strict(orvkit_loader)

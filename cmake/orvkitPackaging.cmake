# SPDX-License-Identifier: MIT
# What `cmake --install` puts in the prefix, so other projects build on
# orvkit: the library and its two backends (static, or shared with
# BUILD_SHARED_LIBS=ON), the public headers, the virtual board's headers (for
# programs that install boards of their own), a CMake package, pkg-config
# files, and README and LICENSE under share/doc/orvkit. The programs install
# themselves from their own folders.
include(CMakePackageConfigHelpers)

set(ORVKIT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/orvkit)

# Imported names match the aliases used inside this build.
set_target_properties(orvkit PROPERTIES EXPORT_NAME orvkit)
set_target_properties(orvkit_sim PROPERTIES EXPORT_NAME sim)
set_target_properties(orvkit_x86 PROPERTIES EXPORT_NAME x86)

# The library calls its backend, so a static link needs the library before
# the backend. Each backend brings the library along and then names its own
# archive once more, so that `orvkit::orvkit orvkit::sim` and `orvkit::sim
# orvkit::orvkit` both link. (The installed package does the same in
# orvkitConfig.cmake, on the imported targets.)
foreach(backend orvkit_sim orvkit_x86)
  target_link_libraries(${backend} INTERFACE
    $<BUILD_INTERFACE:orvkit> "$<BUILD_INTERFACE:$<LINK_ONLY:$<TARGET_FILE:${backend}>>>")
endforeach()

set_target_properties(orvkit orvkit_sim orvkit_x86 PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${ORVKIT_SOVERSION})
install(TARGETS orvkit orvkit_sim orvkit_x86
  EXPORT orvkitTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/lib/include/orvkit
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sim/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvkit/sim
  FILES_MATCHING PATTERN "*.hpp")

install(EXPORT orvkitTargets NAMESPACE orvkit:: DESTINATION ${ORVKIT_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/orvkitConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/orvkitConfig.cmake
  INSTALL_DESTINATION ${ORVKIT_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/orvkitConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/orvkitConfig.cmake
  ${PROJECT_BINARY_DIR}/package/orvkitConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/orvkitDosExecutable.cmake
  DESTINATION ${ORVKIT_CMAKE_DIR})

# pkg-config: orvkit alone, and one file per backend that brings the library
# with it in a linker group (the library calls the backend), so that the
# packages may be named in either order.
# The files compute their prefix from where they lie, so an installed tree
# can be moved.
file(RELATIVE_PATH pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
set(ORVKIT_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
# A backend's libraries: static archives in one linker group (the library
# calls the backend, so that either order links), or the shared libraries,
# the backend's kept even where the linker drops libraries the program does
# not call itself (--as-needed): the library calls it.
foreach(backend sim x86)
  if(BUILD_SHARED_LIBS)
    set(ORVKIT_PC_LIBS_${backend}
        "-L\${libdir} -lorvkit -Wl,--push-state,--no-as-needed -lorvkit_${backend} -Wl,--pop-state")
  else()
    set(ORVKIT_PC_LIBS_${backend} "-L\${libdir} -Wl,--start-group \${libdir}/liborvkit.a \${libdir}/liborvkit_${backend}.a -Wl,--end-group")
  endif()
endforeach()
foreach(pc orvkit orvkit-sim orvkit-x86)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/package/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/${pc}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# The documents, where a packaged program's go: README, LICENSE, the
# CHANGELOG and the docs/ pages the README links to (same relative places).
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
  install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
  FILES_MATCHING PATTERN "*.md" PATTERN "*.png" PATTERN "*.svg" PATTERN "man" EXCLUDE)

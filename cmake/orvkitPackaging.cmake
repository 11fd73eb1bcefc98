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

if(NOT BUILD_SHARED_LIBS)
  # The library calls its backend, so a static link needs the library before
  # the backend. Each backend brings the library along and then names its own
  # archive once more, so that `orvkit::orvkit orvkit::sim` and `orvkit::sim
  # orvkit::orvkit` both link. (The installed package does the same in
  # orvkitConfig.cmake, on the imported targets.) A shared backend holds the
  # library itself (cmake/orvkitRuntimeLibs.cmake).
  foreach(backend orvkit_sim orvkit_x86)
    target_link_libraries(${backend} INTERFACE
      $<BUILD_INTERFACE:orvkit> "$<BUILD_INTERFACE:$<LINK_ONLY:$<TARGET_FILE:${backend}>>>")
  endforeach()
  set_target_properties(orvkit PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${ORVKIT_SOVERSION})
endif()

set_target_properties(orvkit_sim orvkit_x86 PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${ORVKIT_SOVERSION})
install(TARGETS orvkit orvkit_sim orvkit_x86
  EXPORT orvkitTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET orvkit_loader)
  # liborvkit.so.0.1, for dlopen and ctypes. Linked by no program, so in a
  # static build neither it nor the backends' shared libraries get the
  # development link (liborvkit.so): -lorvkit keeps finding the archive.
  if(BUILD_SHARED_LIBS)
    install(TARGETS orvkit_loader LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  else()
    install(TARGETS orvkit_loader orvkit_sim_shared orvkit_x86_shared
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)
  endif()
endif()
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
# with it: static archives in one linker group (the library calls the
# backend), so that the packages may be named in either order; a shared
# backend holds the library, and orvkit's own file is then the headers.
#
# The files are written at install time, for the prefix installed to: for a
# system prefix (/usr, /usr/local) they name it as it is, so that pkg-config
# gives clean paths (and drops /usr/include); elsewhere they compute their
# prefix from where they lie, so an installed tree can be moved.
file(RELATIVE_PATH pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
foreach(backend sim x86)
  if(BUILD_SHARED_LIBS)
    set(ORVKIT_PC_LIBS_${backend} "-L\${libdir} -lorvkit_${backend}")
  else()
    set(ORVKIT_PC_LIBS_${backend} "-L\${libdir} -Wl,--start-group \${libdir}/liborvkit.a \${libdir}/liborvkit_${backend}.a -Wl,--end-group")
  endif()
endforeach()
if(BUILD_SHARED_LIBS)
  set(ORVKIT_PC_LIBS_orvkit "")
else()
  set(ORVKIT_PC_LIBS_orvkit "-L\${libdir} -lorvkit")
endif()
set(ORVKIT_PC_PREFIX "@ORVKIT_PC_PREFIX@")
foreach(pc orvkit orvkit-sim orvkit-x86)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/package/${pc}.pc.in @ONLY)
endforeach()
install(CODE "
  if(CMAKE_INSTALL_PREFIX MATCHES \"^/usr(/local)?/?$\")
    string(REGEX REPLACE \"/$\" \"\" ORVKIT_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  else()
    set(ORVKIT_PC_PREFIX \"\\\${pcfiledir}/${pc_to_prefix}\")
  endif()
  set(_orvkit_pc_files \"\")
  foreach(_orvkit_pc orvkit orvkit-sim orvkit-x86)
    configure_file(\"${PROJECT_BINARY_DIR}/package/\${_orvkit_pc}.pc.in\"
      \"${PROJECT_BINARY_DIR}/package/pc/\${_orvkit_pc}.pc\" @ONLY)
    list(APPEND _orvkit_pc_files \"${PROJECT_BINARY_DIR}/package/pc/\${_orvkit_pc}.pc\")
  endforeach()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\"
    TYPE FILE FILES \${_orvkit_pc_files})
")

# The documents, where a packaged program's go: README, LICENSE, the
# CHANGELOG and the docs/ pages the README links to (same relative places).
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
  install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
  FILES_MATCHING PATTERN "*.md" PATTERN "*.png" PATTERN "*.svg" PATTERN "man" EXCLUDE)

# `cmake --build build --target uninstall` (make uninstall): removes what the
# last `cmake --install` of this build put in place, as its manifest
# (install_manifest.txt) lists it.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
          -P ${CMAKE_CURRENT_LIST_DIR}/orvkitUninstall.cmake
  COMMENT "Removing what the last install of this build installed" VERBATIM)

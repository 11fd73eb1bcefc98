# SPDX-License-Identifier: MIT
# orvkit-run as a boundary: a probe that tries to reach the PC past it
# (untraced children, its own counter and seccomp settings, ptrace, the
# vDSO, x32 numbers, port-right edges), job-control stops and fault lines.
if(NOT TARGET orvkit-run)
  return()
endif()

# Static as board builds are, for both processor modes, without sanitizers
# (their runtimes do not link statically).
add_executable(boundary-probe-x86_64 runner/boundary_probe.cpp)
target_link_options(boundary-probe-x86_64 PRIVATE -static)
set(boundary_probes boundary-probe-x86_64)
if(ORVKIT_HAVE_STATIC_M32)
  add_executable(boundary-probe-i586 runner/boundary_probe.cpp)
  target_compile_options(boundary-probe-i586 PRIVATE -m32 -march=i586)
  target_link_options(boundary-probe-i586 PRIVATE -m32 -static)
  list(APPEND boundary_probes boundary-probe-i586)
endif()
foreach(probe ${boundary_probes})
  orvkit_strict(${probe})
  target_compile_options(${probe} PRIVATE -fno-sanitize=all)
  target_link_options(${probe} PRIVATE -fno-sanitize=all)
endforeach()

orvkit_test(run_boundary_test GROUP programs runner/boundary_test.cpp)
add_dependencies(run_boundary_test orvkit-run ${boundary_probes})
target_include_directories(run_boundary_test INTERFACE ${PROJECT_SOURCE_DIR}/tools/orvkit-run)
target_link_libraries(run_boundary_test INTERFACE orvkit_run_core)
target_compile_definitions(run_boundary_test INTERFACE
  ORVKIT_RUN_TOOL="$<TARGET_FILE:orvkit-run>"
  PROBE_DIR="${CMAKE_CURRENT_BINARY_DIR}")

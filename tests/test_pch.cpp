// SPDX-License-Identifier: MIT
// Nothing of its own: the target this belongs to compiles the tests' shared
// headers once (see tests/CMakeLists.txt), and every test executable reuses
// the result.

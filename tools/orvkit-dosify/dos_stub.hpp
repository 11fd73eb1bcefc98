// SPDX-License-Identifier: MIT
// The DOS extender's stub, built into orvkit-dosify (the build writes its
// bytes into dos_stub.cpp from the stub it made).
#pragma once

#include <cstddef>

namespace orvdos {

/// The stub's bytes: an MZ executable that loads the ELF appended to it.
extern const unsigned char kStub[];
/// The number of bytes in kStub.
extern const std::size_t kStubSize;

}  // namespace orvdos

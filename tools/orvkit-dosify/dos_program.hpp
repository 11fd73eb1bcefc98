// SPDX-License-Identifier: MIT
// What orvkit-dosify accepts and writes: a static i386 ELF executable, made
// a DOS program by putting the extender's stub in front of it.
#pragma once

#include <string>
#include <vector>

namespace orvdos {

/// Checks that @p elf holds a static 32-bit x86 ELF executable the DOS
/// extender can load: ELF class 32, little-endian, machine i386, type
/// ET_EXEC, readable program headers, at least one loadable segment, no
/// program interpreter and no dynamic section. Returns "" when it does,
/// else one short phrase saying why not (no file name, no full stop).
std::string check_static_i386(const std::vector<unsigned char>& elf);

/// Checks that @p stub looks like the extender's stub: an MZ executable
/// whose header is complete and whose image lies within the file. Returns
/// "" or the reason, as check_static_i386 does.
std::string check_stub(const std::vector<unsigned char>& stub);

/// Whether @p path ends in a name DOS can start as it is: at most eight
/// characters, ".EXE" (any case), none of the characters DOS does not allow
/// in a short name.
bool is_dos_program_name(const std::string& path);

/// Writes @p stub followed by @p program to @p out, all or nothing: the
/// bytes go to a new file beside @p out, which is renamed to @p out only
/// once everything is written and synced, and removed on any failure, so a
/// failure leaves no file of ours behind and an earlier @p out untouched.
/// Returns "" on success, else the reason (the system's error text).
std::string write_dos_program(const std::string& out, const std::vector<unsigned char>& stub,
                              const std::vector<unsigned char>& program);

}  // namespace orvdos

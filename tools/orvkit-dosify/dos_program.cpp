// SPDX-License-Identifier: MIT
#include "dos_program.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace orvdos {

namespace {

// Little-endian fields, read bounds-checked by the callers.
unsigned le16(const std::vector<unsigned char>& b, std::size_t at) {
    return unsigned(b[at]) | unsigned(b[at + 1]) << 8;
}

}  // namespace

std::string check_static_i386(const std::vector<unsigned char>& elf) {
    if (elf.size() < SELFMAG || std::memcmp(elf.data(), ELFMAG, SELFMAG) != 0) return "not ELF";
    Elf32_Ehdr eh;
    if (elf.size() < EI_NIDENT) return "ELF header cut short";
    if (elf[EI_CLASS] != ELFCLASS32) return "a 64-bit ELF file, not a 32-bit (i386) one";
    if (elf[EI_DATA] != ELFDATA2LSB) return "a big-endian ELF file";
    if (elf.size() < sizeof eh) return "ELF header cut short";
    std::memcpy(&eh, elf.data(), sizeof eh);
    if (eh.e_machine != EM_386)
        return "ELF for machine " + std::to_string(eh.e_machine) + ", not i386 (3)";
    if (eh.e_type == ET_REL) return "an object file (ELF type ET_REL), not a linked program";
    if (eh.e_type != ET_EXEC && eh.e_type != ET_DYN)
        return "ELF type " + std::to_string(eh.e_type) + ", not a program";
    if (eh.e_phentsize != sizeof(Elf32_Phdr) || eh.e_phnum == 0 || eh.e_phnum >= PN_XNUM ||
        eh.e_phoff > elf.size() ||
        elf.size() - eh.e_phoff < std::size_t(eh.e_phnum) * sizeof(Elf32_Phdr))
        return "program headers missing or cut short";
    bool loads = false, interp = false, dynamic = false;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Elf32_Phdr ph;
        std::memcpy(&ph, elf.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
        interp |= ph.p_type == PT_INTERP;
        dynamic |= ph.p_type == PT_DYNAMIC;
        if (ph.p_type == PT_LOAD) {
            if (ph.p_offset > elf.size() || elf.size() - ph.p_offset < ph.p_filesz)
                return "a loadable segment lies beyond the end of the file";
            loads = true;
        }
    }
    // A program interpreter says "dynamically linked" whatever the type; a
    // static-pie program has a dynamic section but no interpreter.
    if (interp) return "dynamically linked; a DOS program must be static (-static)";
    if (eh.e_type == ET_DYN)
        return "position-independent or a shared library (ELF type ET_DYN); build it with -static "
               "-no-pie";
    if (dynamic) return "dynamically linked; a DOS program must be static (-static)";
    if (!loads) return "no loadable segment";
    return "";
}

std::string check_stub(const std::vector<unsigned char>& stub) {
    if (stub.size() < 0x1c || stub[0] != 'M' || stub[1] != 'Z') return "not an MZ executable";
    unsigned last = le16(stub, 2), pages = le16(stub, 4), header = le16(stub, 8) * 16u;
    if (pages == 0 || last >= 512) return "MZ header's size fields out of range";
    std::size_t image = std::size_t(pages) * 512 - (last ? 512 - last : 0);
    if (image > stub.size() || header > image) return "MZ image larger than the file";
    return "";
}

bool is_dos_program_name(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    std::size_t dot = name.find('.');
    if (dot == 0 || dot == std::string::npos || dot > 8 || name.size() - dot != 4) return false;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (ext != "EXE") return false;
    for (std::size_t i = 0; i < dot; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c <= ' ' || c >= 0x7f || std::strchr("\"*+,./:;<=>?[\\]|", c)) return false;
    }
    return true;
}

std::string write_dos_program(const std::string& out, const std::vector<unsigned char>& stub,
                              const std::vector<unsigned char>& program) {
    std::string temp = out + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) return std::strerror(errno);
    auto fail = [&](int err) {
        if (fd >= 0) close(fd);
        unlink(name.data());
        return std::string(std::strerror(err));
    };
    // mkstemp gives 0600; the program gets what a new file gets here.
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0) return fail(errno);
    for (const std::vector<unsigned char>* part : {&stub, &program}) {
        const unsigned char* p = part->data();
        std::size_t left = part->size();
        while (left > 0) {
            ssize_t n = write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return fail(n < 0 ? errno : EIO);
            p += n;
            left -= std::size_t(n);
        }
    }
    if (fsync(fd) != 0) return fail(errno);
    int err = close(fd) == 0 ? 0 : errno;
    fd = -1;
    if (err != 0) return fail(err);
    if (rename(name.data(), out.c_str()) != 0) return fail(errno);
    return "";
}

}  // namespace orvdos

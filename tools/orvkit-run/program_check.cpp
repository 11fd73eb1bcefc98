// SPDX-License-Identifier: MIT
#include "program_check.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orvrun {

namespace {

// A bare name is looked up in PATH, as the shell and execvp do.
std::string find(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t pos = 0;
    for (;;) {
        std::size_t colon = dirs.find(':', pos);
        std::string dir = dirs.substr(pos, colon == std::string::npos ? colon : colon - pos);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string::npos) return "";
        pos = colon + 1;
    }
}

bool read_at(int fd, off_t at, void* buf, std::size_t n) {
    return pread(fd, buf, n, at) == ssize_t(n);
}

// The program headers of either class as (type) values, or false when they
// cannot be read.
template <typename Ehdr, typename Phdr>
bool has_interpreter(int fd, const Ehdr& eh, bool& interp) {
    interp = false;
    if (eh.e_phentsize != sizeof(Phdr) || eh.e_phnum == 0 || eh.e_phnum > 4096) return false;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Phdr ph;
        if (!read_at(fd, off_t(eh.e_phoff + i * sizeof(Phdr)), &ph, sizeof ph)) return false;
        if (ph.p_type == PT_INTERP) interp = true;
    }
    return true;
}

}  // namespace

std::string shown_name(const std::string& name) {
    if (name.size() <= 200) return name;
    return name.substr(0, 100) + "... (" + std::to_string(name.size()) + " characters)";
}

CheckedProgram check_program(const std::string& name) {
    CheckedProgram c;
    auto refuse = [&](const std::string& why, int status) {
        c.problem = shown_name(name) + ": " + why;
        c.status = status;
        return c;
    };
    c.path = find(name);
    if (c.path.empty()) return refuse("not found in PATH", 127);
    struct stat st;
    if (stat(c.path.c_str(), &st) != 0)
        return refuse(std::strerror(errno), errno == ENOENT ? 127 : 126);
    if (!S_ISREG(st.st_mode)) return refuse("not a file that can be run", 126);
    if (access(c.path.c_str(), X_OK) != 0)
        return refuse("not executable (" + std::string(std::strerror(errno)) + ")", 126);

    int fd = open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return refuse("cannot be read (" + std::string(std::strerror(errno)) + ")", 126);
    unsigned char ident[EI_NIDENT];
    const std::string not_x86 = "not a static x86 executable";
    if (!read_at(fd, 0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
        close(fd);
        return refuse(not_x86 + " (not ELF)", 126);
    }
    bool ok = false, interp = false;
    unsigned machine = 0, type = 0;
    if (ident[EI_CLASS] == ELFCLASS64 && ident[EI_DATA] == ELFDATA2LSB) {
        Elf64_Ehdr eh;
        if (read_at(fd, 0, &eh, sizeof eh)) {
            machine = eh.e_machine;
            type = eh.e_type;
            ok = has_interpreter<Elf64_Ehdr, Elf64_Phdr>(fd, eh, interp);
        }
        c.is_64 = true;
    } else if (ident[EI_CLASS] == ELFCLASS32 && ident[EI_DATA] == ELFDATA2LSB) {
        Elf32_Ehdr eh;
        if (read_at(fd, 0, &eh, sizeof eh)) {
            machine = eh.e_machine;
            type = eh.e_type;
            ok = has_interpreter<Elf32_Ehdr, Elf32_Phdr>(fd, eh, interp);
        }
    }
    close(fd);
    if (!ok) return refuse(not_x86 + " (unreadable ELF headers)", 126);
    if ((c.is_64 && machine != EM_X86_64) || (!c.is_64 && machine != EM_386))
        return refuse(not_x86 + " (ELF for machine " + std::to_string(machine) + ")", 126);
    if (type != ET_EXEC && type != ET_DYN)
        return refuse(not_x86 + " (ELF type " + std::to_string(type) + ", not a program)", 126);
    if (interp)
        return refuse(
            "dynamically linked; board builds are static (build with -DORVKIT_PLATFORM=x86)", 126);
    return c;
}

}  // namespace orvrun

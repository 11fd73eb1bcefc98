// SPDX-License-Identifier: MIT
#include "board_programs.hpp"

#include "scratch_dir.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace boardtest {

namespace {

constexpr const char* kQemuTimeout = "180";

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool exists(const std::string& path) {
    return !path.empty() && access(path.c_str(), F_OK) == 0;
}

}  // namespace

const std::vector<Build>& builds() {
    static const std::vector<Build> all = {{"x86_64", BOARD_X86_64_BIN}, {"i586", BOARD_I586_BIN}};
    return all;
}

const Build& build(const std::string& arch) {
    for (const Build& b : builds())
        if (b.arch == arch) return b;
    throw std::invalid_argument("no board build " + arch);
}

std::string build_missing(const Build& b) {
#ifdef BOARD_I586_MISSING
    if (b.bin.empty() && b.arch == "i586") return BOARD_I586_MISSING;
#endif
    if (b.bin.empty()) return "the " + b.arch + " board build was left out";
    if (!exists(b.bin)) return "the " + b.arch + " board build has not been made: " + b.bin;
    return "";
}

std::string quote(const std::string& word) {
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

Result run(const std::string& command) {
    orvtest::ScratchDir dir("board-test", orvtest::temp_dir());
    std::string out = dir.path() + "/out", err = dir.path() + "/err";
    std::string line = "(" + command + ") </dev/null >" + quote(out) + " 2>" + quote(err);
    int raw = std::system(line.c_str());
    Result r;
    if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

std::string qemu_missing() {
    static const std::string why = [] {
        std::string script = QEMU_RUN;
        if (access(script.c_str(), X_OK) != 0)
            return "qemu-run.sh not found at " + script + " (set ORVKIT_QEMU_RUN)";
        // The same look-ups qemu-run.sh makes, so that a missing tool is a
        // skip here and only a real failure of the VM fails a test.
        Result r = run(
            "command -v qemu-system-x86_64 >/dev/null ||"
            "  { echo 'qemu-system-x86_64 is not installed'; exit; };"
            "for t in cpio gzip; do command -v $t >/dev/null || { echo \"$t is not installed\"; "
            "exit; }; done;"
            "[ -n \"${QEMU_RUN_KERNEL:-}\" ] || ls /boot/vmlinuz-* >/dev/null 2>&1 ||"
            "  { echo 'no kernel image in /boot'; exit; };"
            "for b in ${QEMU_RUN_BUSYBOX:-} /bin/busybox /usr/bin/busybox; do"
            "  [ -x \"$b\" ] && ldd \"$b\" 2>&1 | grep -q 'not a dynamic executable\\|statically "
            "linked' && exit; done;"
            "echo 'no statically linked busybox (busybox-static)'");
        std::string reason = r.out;
        while (!reason.empty() && reason.back() == '\n') reason.pop_back();
        if (reason.empty()) return std::string();
        return reason + "; scripts/qemu-setup.sh installs what QEMU needs (.ci/run runs it)";
    }();
    return why;
}

namespace {

// The output of qemu-run.sh --each, one Result a program.
std::map<std::string, Result> split_each(const std::string& out) {
    // qemu-run.sh frames each program's output with its own marker lines.
    std::map<std::string, Result> each;
    static const Pattern marker(
        "===== qemu-run: (stdout of|stderr of|exit status of) (.+?)"
        "(: (-?[0-9]+).*)? =====");
    std::string* into = nullptr;
    std::vector<std::string> m;
    for (const std::string& line : lines(out)) {
        if (marker.match(line, m)) {
            Result& r = each[m[2]];
            std::string what = m[1];
            if (what == "stdout of")
                into = &r.out;
            else if (what == "stderr of")
                into = &r.err;
            else {
                r.status = std::stoi(m[4]);
                into = nullptr;
            }
        } else if (into) {
            *into += line + "\n";
        }
    }
    return each;
}

Result run_each(const std::vector<std::string>& programs) {
    std::string command = quote(QEMU_RUN) + " --timeout " + kQemuTimeout + " --each";
    for (const std::string& p : programs) command += " " + quote(p);
    Result all = run(command);
    if (all.status == 124 || all.status == 125)
        throw std::runtime_error("qemu-run failed (" + std::to_string(all.status) +
                                 "): " + all.err + all.out);
    return all;
}

std::vector<std::string> guest_programs(const Build& b) {
    return {b.bin + "/ulsonic", b.bin + "/orvkit-pci", GUEST_DIR "/sysfs-pci.sh",
            b.bin + "/noperm-probe", b.bin + "/grant-probe"};
}

std::string kept_file(const Build& b) {
    return std::string(QEMU_BOOT_DIR) + "/" + b.arch + ".out";
}

// Modification time in nanoseconds, -1 when the file is missing.
long long mtime_ns(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

}  // namespace

GuestRuns boot_guest(const Build& b) {
    Result all = run_each(guest_programs(b));
    // Written aside and renamed, so that a test never reads half a file.
    std::string file = kept_file(b), part = file + ".part";
    mkdir(QEMU_BOOT_DIR, 0777);
    {
        std::ofstream f(part, std::ios::binary | std::ios::trunc);
        f << all.out;
        if (!f.flush()) throw std::runtime_error("cannot write " + part);
    }
    if (std::rename(part.c_str(), file.c_str()) != 0)
        throw std::runtime_error("cannot rename " + part + " to " + file);
    return split_each(all.out);
}

GuestRuns guest_runs(const Build& b) {
    std::string file = kept_file(b);
    long long kept = mtime_ns(file);
    bool fresh = kept >= 0;
    for (const std::string& p : guest_programs(b)) fresh = fresh && mtime_ns(p) <= kept;
    if (!fresh) return boot_guest(b);
    return split_each(slurp(file));
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);) v.push_back(line);
    return v;
}

struct Pattern::Compiled {
    std::regex regex;
};

Pattern::Pattern(const std::string& expression) : compiled_(new Compiled{std::regex(expression)}) {}

Pattern::~Pattern() = default;

bool Pattern::match(const std::string& text, std::vector<std::string>& groups) const {
    std::smatch m;
    if (!std::regex_match(text, m, compiled_->regex)) return false;
    groups.assign(m.begin(), m.end());
    return true;
}

bool Pattern::search(const std::string& text) const {
    return std::regex_search(text, compiled_->regex);
}

std::string beyond_i586(const std::string& m, const std::string& operands) {
    auto starts = [&](const char* p) { return m.rfind(p, 0) == 0; };
    if (starts("cmov")) return "cmov";
    if (starts("fcmov")) return "fcmov";
    if (m == "fcomi" || m == "fcomip" || m == "fucomi" || m == "fucomip") return "fcomi";
    // 0f 1f: objdump names it nopw/nopl, or nop with an operand.
    if (m == "nopw" || m == "nopl" || (m == "nop" && !operands.empty())) return "long nop";
    if (starts("endbr")) return "endbr";
    if (m == "rdrand" || m == "rdseed") return "rdrand/rdseed";
    if (m == "xgetbv" || m == "xsetbv" || starts("xsave") || starts("xrstor"))
        return "xgetbv/xsave";
    static const std::set<std::string> later = {
        "sysenter", "sysexit", "syscall", "sysret", "rdpmc",  "rdtscp",  "fxsave",   "fxrstor",
        "ldmxcsr",  "stmxcsr", "emms",    "femms",  "lfence", "mfence",  "sfence",   "popcnt",
        "lzcnt",    "tzcnt",   "movbe",   "movnti", "fisttp", "fisttpl", "fisttpll", "fisttps",
        "crc32",    "crc32b",  "crc32w",  "crc32l", "andn",   "bextr",   "blsi",     "blsr",
        "blsmsk",   "bzhi",    "pdep",    "pext",   "sarx",   "shlx",    "shrx",     "rorx",
        "mulx",     "adcx",    "adox",    "clwb",   "rdpid"};
    if (later.count(m) || starts("prefetch") || starts("clflush")) return "later";
    // MMX, SSE and AVX registers; AVX-512 mask registers.
    for (std::size_t at = operands.find('%'); at != std::string::npos;
         at = operands.find('%', at + 1)) {
        std::size_t r = at + 1;
        if (operands.compare(r, 3, "xmm") == 0 || operands.compare(r, 3, "ymm") == 0 ||
            operands.compare(r, 3, "zmm") == 0)
            return "MMX/SSE";
        if (operands.compare(r, 2, "mm") == 0 && r + 2 < operands.size() &&
            std::isdigit(static_cast<unsigned char>(operands[r + 2])))
            return "MMX/SSE";
        if (operands[r] == 'k' && r + 1 < operands.size() &&
            std::isdigit(static_cast<unsigned char>(operands[r + 1])))
            return "MMX/SSE";
    }
    return "";
}

}  // namespace boardtest

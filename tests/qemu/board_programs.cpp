// SPDX-License-Identifier: MIT
#include "board_programs.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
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
    if (b.bin.empty())
        return "the " + b.arch +
               " board build was left out: no 32-bit static C library here (install "
               "g++-multilib; .ci/run does)";
    if (!exists(b.bin)) return "the " + b.arch + " board build has not been made: " + b.bin;
    return "";
}

std::string quote(const std::string& word) {
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

Result run(const std::string& command) {
    char dir[] = "/tmp/board-test.XXXXXX";
    if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
    std::string out = std::string(dir) + "/out", err = std::string(dir) + "/err";
    std::string line = "(" + command + ") </dev/null >" + quote(out) + " 2>" + quote(err);
    int raw = std::system(line.c_str());
    Result r;
    if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    r.out = slurp(out);
    r.err = slurp(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    rmdir(dir);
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

Result run_in_guest(const std::string& program) {
    return run(quote(QEMU_RUN) + " --timeout " + kQemuTimeout + " --raw " + quote(program));
}

std::map<std::string, Result> run_each_in_guest(const std::vector<std::string>& programs) {
    std::string command = quote(QEMU_RUN) + " --timeout " + kQemuTimeout + " --each";
    for (const std::string& p : programs) command += " " + quote(p);
    Result all = run(command);
    if (all.status == 124 || all.status == 125)
        throw std::runtime_error("qemu-run failed (" + std::to_string(all.status) +
                                 "): " + all.err + all.out);

    // qemu-run.sh frames each program's output with its own marker lines.
    std::map<std::string, Result> each;
    static const std::regex marker(
        "===== qemu-run: (stdout of|stderr of|exit status of) (.+?)"
        "(: (-?[0-9]+).*)? =====");
    std::string* into = nullptr;
    for (const std::string& line : lines(all.out)) {
        std::smatch m;
        if (std::regex_match(line, m, marker)) {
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

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);) v.push_back(line);
    return v;
}

}  // namespace boardtest

// SPDX-License-Identifier: MIT
// The board's files (trace, report, log) under the same rules in both ways
// of running: the in-process console and the console's board build under
// orvkit-run. Each case runs in a folder of its own, as the current folder,
// and every file in it is compared before and after: a refused run changes
// nothing, a run that loses a file at its end says so with status 2, and
// the files a run writes have the same bytes both ways.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board_programs.hpp"
#include "child_process.hpp"

namespace {

using orvtest::slurp;

// What a folder holds: each name with its bytes, a link as "-> target", a
// folder as "/" followed by what it holds.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    DIR* d = opendir(dir.c_str());
    if (!d) return files;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        struct stat st {};
        lstat(path.c_str(), &st);
        if (S_ISLNK(st.st_mode)) {
            char buf[4096];
            ssize_t n = readlink(path.c_str(), buf, sizeof buf);
            files[name] = "-> " + std::string(buf, std::size_t(n > 0 ? n : 0));
        } else if (S_ISDIR(st.st_mode)) {
            std::string inside = "/";
            for (const auto& [k, v] : snapshot(path)) inside += k + "=" + v + ";";
            files[name] = inside;
        } else {
            files[name] = slurp(path);
        }
    }
    closedir(d);
    return files;
}

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs `words` in `dir` with standard input from dir/stdin.txt and ORVKIT_SIM
// as given; its output goes to files beside the folder, not in it.
Outcome run_in(const std::string& dir, const std::vector<std::string>& words,
               const std::string& sim) {
    orvtest::ChildEnv env(sim);
    orvtest::ChildArgv argv(words);
    std::string out = dir + ".out", err = dir + ".err";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(120);
        int in = open("stdin.txt", O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || e < 0) _exit(121);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        close(in);
        close(o);
        close(e);
        execve(argv.program(), argv.get(), env.get());
        _exit(127);
    }
    Outcome r;
    int ws = 0;
    waitpid(pid, &ws, 0);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

const std::string kOld = "old bytes\n";

// Every case starts from this folder: a file that must be kept, a hard link
// to it, a sub-folder, a link that points nowhere yet, the console's input
// and (under orvkit-run) the program as a file of the folder.
void set_up(const std::string& dir, const std::string& program) {
    mkdir(dir.c_str(), 0755);
    std::ofstream(dir + "/keep") << kOld;
    link((dir + "/keep").c_str(), (dir + "/hard").c_str());
    mkdir((dir + "/sub").c_str(), 0755);
    symlink("target", (dir + "/dangling").c_str());
    std::ofstream(dir + "/stdin.txt") << "\nq\n";
    // A UNIX socket, as a file name (no open() reaches it).
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string name = dir + "/sock";
    if (name.size() < sizeof addr.sun_path) {
        std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
        bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    close(sock);
    if (!program.empty()) {
        std::ofstream(dir + "/prog", std::ios::binary) << slurp(program);
        chmod((dir + "/prog").c_str(), 0755);
    }
}

// A case: ORVKIT_SIM ('@' stands for the case's folder), orvkit-run options
// (a case with options runs only under orvkit-run), the status and standard
// error, and the files that change, with their new bytes ("*": whatever
// the run wrote, the same both ways).
struct FileCase {
    const char* name;
    std::string sim;
    std::vector<std::string> run_options;
    int status;
    std::string err;
    std::map<std::string, std::string> changed;
};

const std::string kRefused = "orvkit-sim: ORVKIT_SIM: ";
const std::string kReport =
    "sb_cc=0x00000006\ngpio3_dir=0x00\ngpio3_data=0xff\npins=restored\ni2c0_scl=1\ni2c0_sda=1\n"
    "sensor_reads=1\n";
const std::string kLong(120000, 'a');

std::vector<FileCase> cases() {
    return {
        {"AllThreeWritten",
         "trace=t.vcd report=r log=l",
         {},
         0,
         "",
         {{"t.vcd", "*"}, {"r", kReport}, {"l", "*"}}},
        {"AnExistingFileIsReplaced",
         "report=keep",
         {},
         0,
         "",
         {{"keep", kReport}, {"hard", kReport}}},
        {"DotSlashIsTheSameNewFile",
         "trace=t report=./t",
         {},
         2,
         kRefused + "trace and report name the same file 't'\n",
         {}},
        {"DotDotIsTheSameNewFile",
         "trace=sub/../t report=t",
         {},
         2,
         kRefused + "trace and report name the same file 'sub/../t'\n",
         {}},
        {"AbsoluteIsTheSameNewFile",
         "report=x log=@/x",
         {},
         2,
         kRefused + "report and log name the same file 'x'\n",
         {}},
        {"ALinkToANewFile",
         "trace=dangling report=target",
         {},
         2,
         kRefused + "trace and report name the same file 'dangling'\n",
         {}},
        {"AHardLink",
         "trace=keep log=hard",
         {},
         2,
         kRefused + "trace and log name the same file 'keep'\n",
         {}},
        {"AFolder", "trace=sub", {}, 2, kRefused + "trace: 'sub' is a folder\n", {}},
        {"ASocket",
         "report=keep log=sock",
         {},
         2,
         kRefused + "log: 'sock' is a socket, not a file\n",
         {}},
        {"AFolderThatIsNotThere",
         "report=keep trace=nodir/t",
         {},
         2,
         kRefused + "trace: cannot write 'nodir/t'\n",
         {}},
        {"Procfs",
         "report=/proc/version",
         {},
         2,
         kRefused + "report: '/proc/version' is a kernel file (/proc, /sys), not a file\n",
         {}},
        {"SysfsNewFile",
         "trace=/sys/kernel/orvkit.vcd",
         {},
         2,
         kRefused + "trace: '/sys/kernel/orvkit.vcd' is a kernel file (/proc, /sys), not a file\n",
         {}},
        {"TheProgramsInput",
         "report=stdin.txt",
         {},
         2,
         kRefused + "report: 'stdin.txt' is the program's standard input\n",
         {}},
        {"FrozenCounter",
         "report=keep costs=tsc:0",
         {},
         2,
         kRefused + "costs: tsc:0 would stop virtual time (a wait reads the counter until time has "
                    "passed); give it at least 1 ns\n",
         {}},
        {"FrozenClocks",
         "report=keep costs=tsc:0,tick:0",
         {},
         2,
         kRefused + "costs: tsc:0 would stop virtual time (a wait reads the counter until time has "
                    "passed); give it at least 1 ns\n",
         {}},
        {"FrozenTicks",
         "report=keep costs=tick:0",
         {},
         2,
         kRefused +
             "costs: tick:0 would stop virtual time (a wait reads the counter until time has "
             "passed); give it at least 1 ns\n",
         {}},
        {"AHugeBadValue",
         "report=keep chip=" + kLong,
         {},
         2,
         kRefused + "chip: '" + kLong.substr(0, 100) +
             "...' (120000 characters) is not an address (hex with 0x, or decimal) (in '" +
             kLong.substr(0, 100) + "...' (120000 characters))\n",
         {}},
        {"ATraceLostAtTheEnd",
         "trace=/dev/full report=r",
         {},
         2,
         "orvkit-sim: trace: cannot write '/dev/full' in full\n",
         {{"r", kReport}}},
        {"AReportLostAtTheEnd",
         "report=/dev/full trace=t.vcd",
         {},
         2,
         "orvkit-sim: report: cannot write '/dev/full' in full\n",
         {{"t.vcd", "*"}}},
        {"ALogLostAtTheEnd",
         "log=/dev/full report=r",
         {},
         2,
         "orvkit-sim: log: cannot write '/dev/full' in full\n",
         {{"r", kReport}}},
        // orvkit-run's own options, checked with everything else before any
        // file is opened.
        {"OptionsNameOneFile",
         "",
         {"--trace", "keep", "--log", "./keep"},
         2,
         kRefused + "trace and log name the same file 'keep'\n",
         {}},
        {"OptionAndReportNameOneFile",
         "report=keep",
         {"--trace", "keep"},
         2,
         kRefused + "trace and report name the same file 'keep'\n",
         {}},
        {"TheTraceIsTheProgram",
         "",
         {"--trace", "./prog"},
         2,
         kRefused + "trace: './prog' is PROGRAM\n",
         {}},
        {"TheLogIsTheProgram",
         "report=keep",
         {"--log", "prog"},
         2,
         kRefused + "log: 'prog' is PROGRAM\n",
         {}},
        {"OptionsWritten",
         "report=r",
         {"--trace", "t.vcd", "--log", "l"},
         0,
         "",
         {{"t.vcd", "*"}, {"r", kReport}, {"l", "*"}}},
    };
}

std::string with_dir(std::string text, const std::string& dir) {
    for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir);
    return text;
}

TEST(FileRules, TheSameInProcessAndUnderOrvkitRun) {
    const boardtest::Build& build = boardtest::build("x86_64");
    std::string why = boardtest::build_missing(build);
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string board_program = build.bin + "/ulsonic";
    const std::string root = orvtest::make_scratch_dir("file-rules");
    int serial = 0;
    for (const FileCase& c : cases()) {
        SCOPED_TRACE(c.name);
        bool run_only = !c.run_options.empty();
        Outcome outcome[2];
        for (int way = run_only ? 1 : 0; way < 2; ++way) {
            SCOPED_TRACE(way ? "under orvkit-run" : "in-process");
            std::string dir = root + "/" + std::to_string(++serial);
            set_up(dir, way ? board_program : "");
            std::vector<std::string> words;
            if (way) {
                words.push_back(ORVKIT_RUN);
                words.insert(words.end(), c.run_options.begin(), c.run_options.end());
                words.push_back("./prog");
            } else {
                words.push_back(ULSONIC_SIM);
            }
            const auto before = snapshot(dir);
            Outcome& r = outcome[way];
            r = run_in(dir, words, with_dir(c.sim, dir));
            const auto after = snapshot(dir);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.err, c.err);
            for (const auto& [name, bytes] : before) {
                if (c.changed.count(name)) continue;
                EXPECT_EQ(after.count(name), 1u) << name << " is gone";
                if (after.count(name)) {
                    EXPECT_EQ(after.at(name), bytes) << name << " changed";
                }
            }
            for (const auto& [name, bytes] : after) {
                if (!before.count(name) && !c.changed.count(name))
                    ADD_FAILURE() << name << " appeared";
            }
            for (const auto& [name, bytes] : c.changed) {
                ASSERT_EQ(after.count(name), 1u) << name << " was not written";
                if (bytes == "*") {
                    EXPECT_NE(after.at(name), "") << name;
                } else {
                    EXPECT_EQ(after.at(name), bytes) << name;
                }
            }
        }
        // Both ways the program said the same.
        if (!run_only) {
            EXPECT_EQ(outcome[0].out, outcome[1].out);
        }
    }
}

// A log on a FIFO whose reader goes away: the run goes on, and ends with the
// line of a file not written in full and status 2, both ways.
TEST(FileRules, ALogWhoseReaderGoesAway) {
    const boardtest::Build& build = boardtest::build("x86_64");
    std::string why = boardtest::build_missing(build);
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string root = orvtest::make_scratch_dir("file-rules-fifo");
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way ? "under orvkit-run" : "in-process");
        std::string dir = root + "/" + std::to_string(way);
        set_up(dir, way ? build.bin + "/ulsonic" : "");
        const std::string fifo = dir + ".fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // The reader holds the FIFO open with a one-page buffer, and goes as
        // soon as the first bytes are there: what the writer writes after
        // the first page meets no reader.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t reader = fork();
        if (reader == 0) {
            int fd = open(fifo.c_str(), O_RDWR);
            if (fd < 0 || fcntl(fd, F_SETPIPE_SZ, 4096) < 0) _exit(1);
            if (write(ready[1], "r", 1) != 1) _exit(1);
            pollfd p = {fd, POLLIN, 0};
            poll(&p, 1, 10000);
            _exit(0);
        }
        close(ready[1]);
        char said = 0;
        ASSERT_EQ(read(ready[0], &said, 1), 1);
        close(ready[0]);
        std::vector<std::string> words = {way ? ORVKIT_RUN : ULSONIC_SIM};
        if (way) words.push_back("./prog");
        Outcome r = run_in(dir, words, "report=r log=" + fifo);
        waitpid(reader, nullptr, 0);
        unlink(fifo.c_str());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "orvkit-sim: log: cannot write '" + fifo + "' in full\n");
        EXPECT_EQ(slurp(dir + "/r"), kReport);
    }
}

// A program that cannot be executed (held open for writing: ETXTBSY) leaves
// the trace, log and report as they were.
TEST(FileRules, AProgramThatCannotBeExecutedChangesNoFile) {
    const boardtest::Build& build = boardtest::build("x86_64");
    std::string why = boardtest::build_missing(build);
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string dir = orvtest::make_scratch_dir("file-rules-busy") + "/run";
    set_up(dir, build.bin + "/ulsonic");
    for (const char* name : {"t.vcd", "l", "r"}) std::ofstream(dir + "/" + name) << kOld;
    int held = open((dir + "/prog").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const auto before = snapshot(dir);
    Outcome r = run_in(dir, {ORVKIT_RUN, "--trace", "t.vcd", "--log", "l", "./prog"}, "report=r");
    close(held);
    EXPECT_EQ(r.status, 126);
    EXPECT_EQ(r.err, "orvkit-run: cannot start ./prog: Text file busy\n");
    EXPECT_EQ(snapshot(dir), before);
}

// Two names of one folder (a bind mount): a file not there yet is the same
// file by either name. Needs a mount namespace of its own (root).
TEST(FileRules, ABindMountIsTheSameFolder) {
    const boardtest::Build& build = boardtest::build("x86_64");
    std::string why = boardtest::build_missing(build);
    if (!why.empty()) GTEST_SKIP() << why;
    if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "a bind mount needs root and unshare";
    const std::string root = orvtest::make_scratch_dir("file-rules-bind");
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way ? "under orvkit-run" : "in-process");
        const std::string dir = root + "/" + std::to_string(way);
        set_up(dir, way ? build.bin + "/ulsonic" : "");
        mkdir((dir + "/a").c_str(), 0755);
        mkdir((dir + "/b").c_str(), 0755);
        const std::string program = way ? std::string(ORVKIT_RUN) + " --trace a/x --log b/x ./prog"
                                        : std::string(ULSONIC_SIM);
        const std::string script = "mount --bind a b && exec " + program + " < stdin.txt";
        Outcome r = run_in(dir, {"/usr/bin/unshare", "--mount", "/bin/sh", "-c", script},
                           way ? "" : "trace=a/x log=b/x");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, kRefused + "trace and log name the same file 'a/x'\n");
        EXPECT_EQ(access((dir + "/a/x").c_str(), F_OK), -1);
    }
}

// A word of orvkit-i2c's command line is quoted only in part, however long.
TEST(FileRules, AHugeWordGivesAShortLine) {
    std::string dir = orvtest::make_scratch_dir("file-rules-word");
    std::ofstream(dir + "/stdin.txt") << "";
    Outcome r = run_in(dir, {I2C_TOOL_SIM, "get", std::string(120000, '1')}, "");
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err, "orvkit-i2c: '" + std::string(40, '1') +
                         "...' (120000 characters) is too long to be a word of a command line\n"
                         "orvkit-i2c: see orvkit-i2c --help\n");
}

}  // namespace

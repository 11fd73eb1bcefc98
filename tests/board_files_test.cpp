// SPDX-License-Identifier: MIT
// The virtual board's own files and objects: a refused configuration leaves
// every file as it was, a trace or report that does not reach its file in
// full fails the run, trace and report cannot share a file, a coarser trace
// resolution, and board objects that outlive their board.
#include <gtest/gtest.h>

#include <orvkit/i2c.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "devices.hpp"
#include "i2c_bus.hpp"
#include "remote_master.hpp"
#include "sim_board.hpp"
#include "sim_config.hpp"
#include "vcd.hpp"
#include "scratch_dir.hpp"

namespace {

using orvsim::ConfigError;
using orvsim::Line;

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

std::string temp(const std::string& leaf) {
    std::string p = orvtest::temp_dir() + "/orvkit-" + std::to_string(getpid()) + "-" + leaf;
    std::remove(p.c_str());
    return p;
}

void write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// Every way make_board can refuse, with trace and report files that exist
// beforehand and must come out unchanged, and one that does not exist and
// must not appear.
TEST(BoardFiles, ARefusedConfigurationTouchesNoFile) {
    const std::string trace = temp("kept.vcd"), report = temp("kept.txt"), fresh = temp("new.txt");
    write(trace, "old trace\n");
    write(report, "old report\n");
    const std::string refusals[] = {
        // the sensor's address taken twice
        "trace=" + trace + " report=" + report + " chip=0x01",
        // a trace in a folder that does not exist
        "report=" + report + " trace=" + orvtest::temp_dir() + "/no-such-dir/t.vcd",
        // a report in a folder that does not exist
        "trace=" + trace + " report=" + orvtest::temp_dir() + "/no-such-dir/r.txt",
        // a report that is a folder
        "trace=" + trace + " report=" + orvtest::temp_dir(),
        // a fresh report beside a trace that cannot be written
        "report=" + fresh + " trace=/proc/no-such/t.vcd",
        // one file for both
        "trace=" + trace + " report=" + trace,
    };
    for (const std::string& text : refusals) {
        EXPECT_THROW(orvsim::make_board(orvsim::parse_sim_config(text)), ConfigError) << text;
        EXPECT_EQ(slurp(trace), "old trace\n") << text;
        EXPECT_EQ(slurp(report), "old report\n") << text;
        EXPECT_FALSE(exists(fresh)) << text;
    }
    std::remove(trace.c_str());
    std::remove(report.c_str());
}

TEST(BoardFiles, TraceAndReportUnderTwoNamesForOneFileAreRefused) {
    const std::string dir = orvtest::temp_dir();
    const std::string path = temp("both.vcd");
    const std::string leaf = path.substr(path.rfind('/') + 1);
    for (const std::string& other : {path, dir + "/./" + leaf, dir + "//" + leaf}) {
        try {
            orvsim::make_board(orvsim::parse_sim_config("trace=" + path + " report=" + other));
            ADD_FAILURE() << other << " accepted";
        } catch (const ConfigError& e) {
            EXPECT_EQ(std::string(e.what()), "trace and report name the same file '" + path + "'");
        }
        EXPECT_FALSE(exists(path));
    }
    // Two different files are fine.
    const std::string report = temp("both.txt");
    EXPECT_NO_THROW(
        orvsim::make_board(orvsim::parse_sim_config("trace=" + path + " report=" + report)));
    std::remove(path.c_str());
}

// The message a refused configuration gives, or "accepted".
std::string refusal(orvsim::SimConfig config) {
    try {
        orvsim::make_board(config);
        return "accepted";
    } catch (const ConfigError& e) {
        return e.what();
    }
}

std::string refusal(const std::string& text) {
    return refusal(orvsim::parse_sim_config(text));
}

// Files that look like files but are not, or that another name already
// holds: each refused with its reason, before anything is written.
TEST(BoardFiles, KernelFilesLinksToOneFileAndTheStandardErrorAreRefused) {
    const char* const kernel = " is a kernel file (/proc, /sys), not a file";
    // A kernel file that exists and that its owner may write, and a new name
    // in a kernel folder.
    EXPECT_EQ(refusal("report=/proc/self/comm"), "report: '/proc/self/comm'" + std::string(kernel));
    EXPECT_EQ(refusal("trace=/proc/self/t.vcd"), "trace: '/proc/self/t.vcd'" + std::string(kernel));

    // A link that points nowhere yet names the file it would create: the
    // trace through it and a report at its target would be one file.
    const std::string target = temp("target.txt"), link = temp("link.vcd"),
                      err = temp("stderr.txt");
    // Whatever a refusal that fails to come leaves behind goes too.
    struct Remove {
        std::vector<std::string> paths;
        ~Remove() {
            for (const std::string& p : paths) std::remove(p.c_str());
        }
    } cleanup{{target, link, err}};
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(refusal("trace=" + link + " report=" + target),
              "trace and report name the same file '" + link + "'");
    EXPECT_FALSE(exists(target));

    // The standard error, when it is a file, is the program's to keep.
    int saved = ::dup(2);
    int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ::dup2(fd, 2);
    ::close(fd);
    orvsim::SimConfig config = orvsim::parse_sim_config("report=" + err);
    orvsim::keep_standard_files(config);
    std::string refused = refusal(config);
    ::dup2(saved, 2);
    ::close(saved);
    EXPECT_EQ(refused, "report: '" + err + "' is the program's standard error");
}

// A program on the default board that ends normally, with a trace or report
// on a device that takes nothing: the end of the run says so and the status
// is not 0.
void run_default_board_program(const char* config) {
    ::setenv("ORVKIT_SIM", config, 1);
    if (!i2c_InitSW2(I2C_USEMODULE0, 0, 0, 0, 0)) std::exit(3);
    i2c_Close();
    std::exit(0);
}

TEST(BoardFilesDeathTest, ATraceOrReportThatCannotBeWrittenFailsTheRun) {
    EXPECT_EXIT(run_default_board_program("trace=/dev/full"), testing::ExitedWithCode(2),
                "^orvkit-sim: trace: cannot write '/dev/full' in full\n$");
    EXPECT_EXIT(run_default_board_program("report=/dev/full"), testing::ExitedWithCode(2),
                "^orvkit-sim: report: cannot write '/dev/full' in full\n$");
    // /dev/full twice is one file for both: refused before the run.
    EXPECT_EXIT(run_default_board_program("trace=/dev/full report=/dev/full"),
                testing::ExitedWithCode(2), "trace and report name the same file");
    // And a good run stays a good run.
    const std::string trace = temp("good.vcd"), report = temp("good.txt");
    EXPECT_EXIT(run_default_board_program(("trace=" + trace + " report=" + report).c_str()),
                testing::ExitedWithCode(0), "^$");
    EXPECT_NE(slurp(trace).find("$enddefinitions $end"), std::string::npos);
    EXPECT_NE(slurp(report).find("pins=restored"), std::string::npos);
    std::remove(trace.c_str());
    std::remove(report.c_str());
}

TEST(BoardFiles, ATraceOnAFullDeviceIsNotComplete) {
    orvsim::Board& board = orvtest::install_board();
    orvsim::VcdTrace& trace = board.start_trace("/dev/full");
    {
        orvsim::LineFault low(board, 0, Line::sda);
        board.advance(orvsim::kMicro);
    }
    EXPECT_FALSE(trace.close());
    EXPECT_TRUE(trace.failed());
}

TEST(BoardFiles, TraceTakesACoarserResolution) {
    const std::string path = temp("coarse.vcd");
    orvsim::SimConfig c = orvsim::parse_sim_config("trace=" + path + ",1us");
    EXPECT_EQ(c.trace, path);
    EXPECT_EQ(c.trace_resolution, 1000u);
    auto board = orvsim::make_board(c);
    {
        orvsim::LineFault low(*board, 0, Line::sda);
        board->advance(2100);  // 2.1 us: stamped in its microsecond
        low.release();
        board->advance(300);  // a 300 ns pulse inside that microsecond vanishes
        low.hold();
        board->advance(300);
        low.release();
        board->advance(5000);
    }
    board->trace()->close();
    std::string vcd = slurp(path);
    EXPECT_NE(vcd.find("$timescale 1 us $end"), std::string::npos);
    std::string changes = vcd.substr(vcd.find("$enddefinitions $end\n") + 21);
    EXPECT_EQ(changes, "#0\n1a\n0b\n1c\n1d\n#2\n1b\n#7\n");
    std::remove(path.c_str());

    for (const char* unit : {"1ns", "10ns", "100ns", "1us", "10us", "100us", "1ms"})
        EXPECT_NO_THROW(orvsim::parse_sim_config(std::string("trace=t.vcd,") + unit)) << unit;
    for (const char* bad : {"trace=t.vcd,2us", "trace=t.vcd,", "trace=,1us", "trace=a,b.vcd"})
        EXPECT_THROW(orvsim::parse_sim_config(bad), ConfigError) << bad;
}

// Declared before the board is installed, so destroyed after it: each must
// let go of nothing (the sanitizer build turns any touch into a failure).
TEST(BoardFiles, ObjectsThatOutliveTheirBoardDetachSafely) {
    std::unique_ptr<orvsim::RemoteMaster> master;
    std::unique_ptr<orvsim::LineFault> fault;
    std::shared_ptr<orvsim::NackAtByte> nack;
    {
        orvsim::Board& board = orvtest::install_board();
        auto chip = std::make_shared<orvsim::RegisterChip>();
        nack = std::make_shared<orvsim::NackAtByte>(chip, 2);
        board.decoder(0).attach(0x50, nack);
        master = std::make_unique<orvsim::RemoteMaster>(board, 0);
        master->run({orvsim::RemoteMaster::write(0x50, {1, 2, 3})}, 10 * orvsim::kMicro);
        fault = std::make_unique<orvsim::LineFault>(board, 1, Line::scl);
        board.advance(40 * orvsim::kMicro);  // mid-transaction, a begin pending or not
        // A second master whose start is still scheduled.
        orvsim::RemoteMaster later(board, 1);
        later.run({orvsim::RemoteMaster::read(0x50, 1)}, orvsim::kMilli);
        orvsim::install(nullptr);  // the board goes while `later` waits
    }
    master.reset();
    fault.reset();
    nack.reset();
    // A fresh board works as ever.
    orvsim::Board& board = orvtest::install_board();
    EXPECT_TRUE(board.bus(0).level(Line::scl));
    EXPECT_TRUE(board.bus(1).level(Line::scl));
}

}  // namespace

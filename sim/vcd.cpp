// SPDX-License-Identifier: MIT
#include "vcd.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace orvsim {

namespace {
// One printable character per wire; plain letters keep every reader happy.
constexpr char kId[4] = {'a', 'b', 'c', 'd'};
constexpr const char* kName[4] = {"i2c0_scl", "i2c0_sda", "i2c1_scl", "i2c1_sda"};

int index_of(int module, Line line) {
    return 2 * module + (line == Line::sda ? 1 : 0);
}
}  // namespace

static const char* timescale_of(Nanos unit) {
    switch (unit) {
        case 1: return "1 ns";
        case 10: return "10 ns";
        case 100: return "100 ns";
        case 1000: return "1 us";
        case 10000: return "10 us";
        case 100000: return "100 us";
        case 1000000: return "1 ms";
        default: return nullptr;
    }
}

VcdTrace::VcdTrace(Board& board, const std::string& path, Nanos resolution)
    : board_(board), path_(path), unit_(resolution), alive_(std::make_shared<bool>(true)) {
    const char* timescale = timescale_of(unit_);
    // Checked before the file is opened: a refused trace leaves no file.
    if (!timescale)
        throw std::runtime_error("VCD resolution " + std::to_string(resolution) +
                                 " ns is not a power of ten from 1 ns to 1 ms");
    out_.open(path);
    if (!out_) throw std::runtime_error("cannot write VCD trace " + path);
    open_ = true;
    out_ << "$version orvsim virtual board $end\n"
         << "$timescale " << timescale << " $end\n"
         << "$scope module board $end\n";
    for (int i = 0; i < 4; ++i) out_ << "$var wire 1 " << kId[i] << ' ' << kName[i] << " $end\n";
    out_ << "$upscope $end\n"
         << "$enddefinitions $end\n";
    // The initial values of all four wires go out at #0, whatever follows.
    pending_ = true;
    pending_time_ = 0;

    // Replay what happened before the trace began, in time order.
    std::vector<std::pair<int, LineChange>> past;
    for (int m = 0; m < 2; ++m)
        for (const LineChange& c : board_.bus(m).history()) past.emplace_back(m, c);
    std::stable_sort(past.begin(), past.end(),
                     [](const auto& a, const auto& b) { return a.second.time < b.second.time; });
    for (const auto& [m, c] : past) record(m, c);

    for (int m = 0; m < 2; ++m) {
        std::shared_ptr<bool> alive = alive_;
        board_.bus(m).listen([this, alive, m](const LineChange& c) {
            if (*alive) record(m, c);
        });
    }
}

VcdTrace::~VcdTrace() {
    // Whoever needs to know that the file is complete closes it first.
    (void)close();
    *alive_ = false;
}

void VcdTrace::record(int module, const LineChange& c) {
    if (!open_) return;
    Nanos t = c.time / unit_;
    if (pending_ && t != pending_time_) write_pending();
    pending_ = true;
    pending_time_ = t;
    current_[index_of(module, c.line)] = c.level;
}

void VcdTrace::stamp(Nanos t) {
    // After a flush() the closing mark may lie 1 ns ahead of the board; a
    // change at that same instant is then written at the mark.
    if (stamped_ && t <= last_stamp_) return;
    out_ << '#' << t << '\n';
    stamped_ = true;
    last_stamp_ = t;
}

void VcdTrace::write_pending() {
    if (!pending_) return;
    pending_ = false;
    // A line that went and came back within one instant is no change at all.
    bool any = !initial_written_;
    for (int i = 0; i < 4; ++i) any = any || current_[i] != value_[i];
    if (!any) return;
    stamp(pending_time_);
    for (int i = 0; i < 4; ++i) {
        if (initial_written_ && current_[i] == value_[i]) continue;
        out_ << (current_[i] ? '1' : '0') << kId[i] << '\n';
        value_[i] = current_[i];
    }
    initial_written_ = true;
}

void VcdTrace::flush() {
    if (!open_) return;
    write_pending();
    // A changes-free timestamp at the current time (or just after the last
    // change) makes the file complete as it stands.
    stamp(std::max(board_.now() / unit_, last_stamp_ + 1));
    out_.flush();
    if (!out_) failed_ = true;
}

bool VcdTrace::close() {
    if (!open_) return !failed_;
    flush();
    out_.close();
    if (!out_) failed_ = true;
    open_ = false;
    return !failed_;
}

}  // namespace orvsim

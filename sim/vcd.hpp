// SPDX-License-Identifier: MIT
// A VCD waveform of both modules' SCL and SDA, for GTKWave, PulseView and
// sigrok's I2C decoder. Four 1-bit wires, i2c0_scl, i2c0_sda, i2c1_scl and
// i2c1_sda, at 1 ns resolution in board time, or a coarser one (10 ns to
// 1 ms, a power of ten): a change is then stamped at the start of its unit,
// and a line that goes and comes back within one unit shows no change. The trace starts from the
// lines' state at time 0 (the history the buses keep is replayed), so a
// trace begun late still shows everything; each later change is written as
// it happens. Closing writes one more timestamp after the last change, which
// tools need to see the last change as a sample.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "board.hpp"
#include "i2c_bus.hpp"

namespace orvsim {

class VcdTrace {
  public:
    // Throws std::runtime_error when the file cannot be created or the
    // resolution is not one of the powers of ten from 1 ns to 1 ms.
    VcdTrace(Board& board, const std::string& path, Nanos resolution = 1);
    ~VcdTrace();
    VcdTrace(const VcdTrace&) = delete;
    VcdTrace& operator=(const VcdTrace&) = delete;

    const std::string& path() const { return path_; }
    Nanos resolution() const { return unit_; }
    bool is_open() const { return open_; }
    // Something written so far did not reach the file (a full disk, say):
    // the trace is not complete.
    bool failed() const { return failed_; }
    // Writes out everything so far; the file is then a complete VCD up to
    // now (with a closing timestamp), and the trace goes on.
    void flush();
    // Ends the trace at the board's current time. Later changes are dropped.
    // False when the file is not complete (failed()).
    bool close();

  private:
    void record(int module, const LineChange& c);
    void write_pending();
    void stamp(Nanos t);

    Board& board_;
    std::string path_;
    std::ofstream out_;
    Nanos unit_ = 1;
    bool open_ = false;
    bool failed_ = false;
    // Values at the timestamp being collected: several changes of one line at
    // one instant collapse into its final level.
    Nanos pending_time_ = 0;
    bool pending_ = false;
    bool value_[4] = {true, true, true, true};    // last written
    bool current_[4] = {true, true, true, true};  // latest seen
    bool initial_written_ = false;                // all four wires have a value
    bool stamped_ = false;                        // a timestamp has been written
    Nanos last_stamp_ = 0;
    // The buses keep their listeners for the board's life; this tells them
    // whether the trace is still there.
    std::shared_ptr<bool> alive_;
};

}  // namespace orvsim

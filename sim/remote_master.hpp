// SPDX-License-Identifier: MIT
// Another master on a module's bus, for driving the controller's slave side
// (and any device) from outside: it runs one scripted transaction from the
// board's event queue at its own clock, waits while a slave stretches SCL, and
// records what it read and how every byte it sent was answered.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "board.hpp"
#include "bit_master.hpp"

namespace orvsim {

class RemoteMaster : private BitMaster::Client {
  public:
    // One addressed part of a transaction: bytes to write, or a count of
    // bytes to read (each acknowledged but the last).
    struct Transfer {
        std::uint8_t address = 0;  // 7-bit
        bool read = false;
        std::vector<std::uint8_t> data;
        std::size_t count = 0;
    };
    static Transfer write(std::uint8_t address, std::vector<std::uint8_t> bytes) {
        return Transfer{address, false, std::move(bytes), 0};
    }
    static Transfer read(std::uint8_t address, std::size_t count) {
        return Transfer{address, true, {}, count};
    }

    RemoteMaster(Board& board, int module, std::uint32_t hz = 100000);
    ~RemoteMaster();
    RemoteMaster(const RemoteMaster&) = delete;
    RemoteMaster& operator=(const RemoteMaster&) = delete;

    // Runs the transfers as one transaction beginning `delay` from now:
    // joined by repeated starts (or, without `repeated_start`, each ended by
    // a stop and begun afresh), ended by a stop. A byte that is not
    // acknowledged ends the transaction there with a stop.
    void run(std::vector<Transfer> transfers, Nanos delay = 0, bool repeated_start = true);

    bool finished() const { return finished_; }
    // One entry per byte sent (address bytes and written bytes), in bus order.
    const std::vector<bool>& acks() const { return acks_; }
    const std::vector<std::uint8_t>& received() const { return received_; }
    // The start found the bus taken, or another master won a bit.
    bool lost_arbitration() const { return lost_; }

    BitMaster& engine() { return engine_; }

  private:
    // Where the transaction is: what the engine's step under way belongs to.
    enum class Step : std::uint8_t {
        address,         // the start and address byte of transfers_[current_]
        write,           // its byte at index_
        read,            // its byte at index_
        stop_then_end,   // a stop after a refused byte: the transaction ends
        stop_then_next,  // a stop between transfers (or the last one's)
    };

    void begin_transfer();
    void write_next(std::size_t i);
    void read_next(std::size_t i);
    void end_transfer();
    void finish();
    void on_start_done(bool ok) override;
    void on_byte_written(BitMaster::ByteResult r) override;
    void on_byte_read(std::uint8_t byte) override;
    void on_stop_done() override;

    Board& board_;
    std::weak_ptr<const void> board_alive_;
    BitMaster engine_;
    std::optional<Board::EventId> begin_;  // the scheduled beginning, until it runs
    std::vector<Transfer> transfers_;
    std::size_t current_ = 0;
    Step step_ = Step::address;
    std::size_t index_ = 0;  // the byte of the transfer under way
    bool repeated_start_ = true;
    bool finished_ = false;
    bool lost_ = false;
    std::vector<bool> acks_;
    std::vector<std::uint8_t> received_;
};

}  // namespace orvsim

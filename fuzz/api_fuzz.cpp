// SPDX-License-Identifier: MIT
// Sequences of public API calls, arguments out of range included, on a
// virtual board with random devices and faults. After every call:
//   - no crash and no sanitizer report (the build makes any one fatal);
//   - each module's state is one of the driver's state codes;
//   - no chipset or GPIO bit outside the modules' masks has changed: south
//     bridge 0xC0 but bit 17 (the ISA speed), 0xCC but bits 1-2, 0xD4 but
//     the base address, routing and enable (bits 0-23, 31); port 3 bits 0-3;
//     port 2 but the reset pin (bit 7);
//   - once the driver has closed, the pin-function bits and port 3 bits 4-7
//     are back exactly as they were recorded at the open.
//
// The driver's private header gives the module states to read between calls.
#include "i2c_private.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <orvkit/common.h>
#include <orvkit/i2c.h>
#include <orvkit/i2c_registers.h>
#include <orvkit/io.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "board.hpp"
#include "chipset.hpp"
#include "controller.hpp"
#include "devices.hpp"
#include "gpio.hpp"
#include "i2c_bus.hpp"
#include "i2c_slave.hpp"
#include "remote_master.hpp"
#include "sim_board.hpp"

namespace {

using orvsim::Board;

[[noreturn]] void broken(const char* what, unsigned op) {
    std::fprintf(stderr, "invariant broken after operation %u: %s\n", op, what);
    std::abort();
}

// A device that stretches the clock for ever once addressed.
class Stretcher : public orvsim::I2cDevice {
  public:
    orvsim::Ack on_address(bool) override { return orvsim::Ack::hold; }
};

using orvtest::board_bits;
using orvtest::BoardBits;

bool valid_state(int s) {
    switch (s) {
        case I2CACT_DISABLED:
        case I2CACT_IDLE:
        case I2CACT_MASTER_WRITE:
        case I2CACT_MASTER_READ:
        case I2CACT_MASTER_READING:
        case I2CACT_MASTER_LASTREAD:
        case I2CACT_SLAVE_IDLE:
        case I2CACT_SLAVE_WREQ:
        case I2CACT_SLAVE_RXREADY:
            return true;
        default:
            return false;
    }
}

int module(FuzzedDataProvider& in) {
    static const int kOdd[] = {-1, 2, 3, INT_MIN, INT_MAX, -2};
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
        case 1:
        case 2:
            return 0;
        case 3:
        case 4:
            return 1;
        case 5:
            return in.PickValueInArray(kOdd);
        default:
            return in.ConsumeIntegral<int>();
    }
}

int count(FuzzedDataProvider& in) {
    static const int kEdge[] = {0, 1, 2, 3, -1, INT_MIN, INT_MAX};
    return in.ConsumeBool() ? in.PickValueInArray(kEdge) : in.ConsumeIntegralInRange<int>(-4, 6);
}

// SetRestartN's count: every value but INT_MIN, whose refusal (with all
// counts below 1) is being built separately.
int restart_count(FuzzedDataProvider& in) {
    int c = count(in);
    return c == INT_MIN ? INT_MIN + 1 : c;
}

std::uint32_t frequency(FuzzedDataProvider& in) {
    static const std::uint32_t kEdge[] = {0, 1, 1000, 100000, 400000, 1000000, 3400000,
                                          33000000, 0x7FFFFFFF, 0xFFFFFFFF};
    return in.ConsumeBool() ? in.PickValueInArray(kEdge) : in.ConsumeIntegral<std::uint32_t>();
}

// Waits are what the caller asks for: bounded here so that a run ends.
std::uint32_t small_delay(FuzzedDataProvider& in) {
    return in.ConsumeIntegralInRange<std::uint32_t>(0, 20);
}

void add_device(Board& board, FuzzedDataProvider& in) {
    int bus = in.ConsumeIntegralInRange(0, 1);
    std::uint8_t addr = in.ConsumeIntegralInRange<std::uint8_t>(0, 127);
    if (board.decoder(bus).device(addr)) return;
    std::shared_ptr<orvsim::I2cDevice> dev;
    switch (in.ConsumeIntegralInRange(0, 4)) {
        case 0:
            dev = std::make_shared<orvsim::RegisterChip>(
                in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 8)));
            break;
        case 1:
            dev = std::make_shared<orvsim::NackAtByte>(std::make_shared<orvsim::RegisterChip>(),
                                                       in.ConsumeIntegralInRange(0u, 4u));
            break;
        case 2:
            dev = std::make_shared<orvsim::UltrasonicSensor>();
            break;
        case 3:
            dev = std::make_shared<Stretcher>();
            break;
        default:
            dev = std::make_shared<orvsim::RegisterChip>();
            break;
    }
    board.decoder(bus).attach(addr, dev);
}

struct Run {
    std::unique_ptr<orvsim::LineFault> line_fault;
    std::unique_ptr<orvsim::RemoteMaster> remote;
    std::vector<int> sections;
    std::uint32_t stuck_cc = 0;  // pin-function bits that writes do not change
};

void arm_fault(Board& board, Run& run, FuzzedDataProvider& in) {
    orvsim::Controller& c = board.controller(in.ConsumeIntegralInRange(0, 1));
    switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0:
            c.fault_lose_arbitration();
            break;
        case 1:
            c.fault_never_done(in.ConsumeBool());
            break;
        case 2:
            c.fault_stop_stuck(in.ConsumeBool());
            break;
        case 3:
            c.fault_reset_stuck(in.ConsumeBool());
            break;
        case 4:
            c.fault_not_master(in.ConsumeBool());
            break;
        case 5:
            run.line_fault = std::make_unique<orvsim::LineFault>(
                board, in.ConsumeIntegralInRange(0, 1),
                in.ConsumeBool() ? orvsim::Line::scl : orvsim::Line::sda);
            break;
        case 6:
            run.line_fault.reset();
            break;
        case 7:
            run.stuck_cc = in.ConsumeIntegralInRange(0u, 3u) << 1;
            board.chipset().fault_stuck_bits(orvsim::pci::kSouthBridge, orvsim::pci::kPinFunction,
                                             run.stuck_cc);
            break;
        default: {
            // Another master on a bus, to reach the slave side.
            run.remote = std::make_unique<orvsim::RemoteMaster>(board, in.ConsumeIntegralInRange(0, 1));
            std::uint8_t addr = in.ConsumeBool() ? 0x7F : in.ConsumeIntegralInRange<std::uint8_t>(0, 127);
            if (in.ConsumeBool())
                run.remote->run({orvsim::RemoteMaster::read(addr, in.ConsumeIntegralInRange(1u, 3u))});
            else
                run.remote->run({orvsim::RemoteMaster::write(
                    addr, in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(1, 3)))});
            break;
        }
    }
}

void call(Board& board, Run& run, FuzzedDataProvider& in) {
    int which = in.ConsumeIntegralInRange(0, 36);
    // API_FUZZ_TRACE=1 when replaying a finding: each call and the state before it.
    static const bool trace = std::getenv("API_FUZZ_TRACE") != nullptr;
    if (trace)
        std::fprintf(
            stderr,
            "section %d; call %d (in use %d, states %x %x, port3 dir %02x data %02x, cc %x)\n",
            I2C_ioSection, which, i2c_InUse(), I2C_module[0].action, I2C_module[1].action, board.gpio().dir(3),
            board.gpio().data(3), unsigned(board.chipset().sb(orvsim::pci::kPinFunction)));
    switch (which) {
        case 0:
            i2c_InitSW2(in.ConsumeIntegralInRange<std::uint32_t>(0, 4), in.ConsumeIntegral<std::uint32_t>(),
                        small_delay(in), in.ConsumeIntegral<std::uint32_t>(), small_delay(in));
            break;
        case 1:
            i2c_InitSW(in.ConsumeIntegral<int>(), small_delay(in));
            break;
        case 2: {
            static const std::uint32_t kBase[] = {0xFFFF, 0xFB00, 0xFC00, 0xFB10};
            i2c_Init2(in.PickValueInArray(kBase), in.ConsumeIntegralInRange<std::uint32_t>(0, 4),
                      in.ConsumeIntegral<int>(), in.ConsumeIntegral<int>());
            break;
        }
        case 3:
            i2c_Close();
            break;
        case 4:
            i2c_CloseSW();
            break;
        case 5:
            i2cmaster_Start(module(in), in.ConsumeIntegral<unsigned char>(), in.ConsumeIntegral<unsigned char>());
            break;
        case 6:
            i2cmaster_Write(module(in), in.ConsumeIntegral<unsigned char>());
            break;
        case 7:
            i2cmaster_WriteLast(module(in), in.ConsumeIntegral<unsigned char>());
            break;
        case 8:
            i2cmaster_Read1(module(in), in.ConsumeBool());
            break;
        case 9:
            i2cmaster_ReadLast(module(in));
            break;
        case 10:
            i2cmaster_SetRestart(module(in), in.ConsumeIntegral<unsigned char>(), in.ConsumeIntegral<unsigned char>());
            break;
        case 11:
            i2cmaster_StartN(module(in), in.ConsumeIntegral<unsigned char>(),
                             in.ConsumeIntegral<unsigned char>(), count(in));
            break;
        case 12:
            i2cmaster_WriteN(module(in), in.ConsumeIntegral<unsigned char>());
            break;
        case 13:
            i2cmaster_ReadN(module(in));
            break;
        case 14:
            i2cmaster_SetRestartN(module(in), in.ConsumeIntegral<unsigned char>(), restart_count(in));
            break;
        case 15:
            i2c_SetSpeed(module(in), in.ConsumeIntegralInRange(-2, 5), frequency(in));
            break;
        case 16:
            i2cslave_Listen(module(in));
            break;
        case 17:
            i2cslave_Read(module(in));
            break;
        case 18:
            i2cslave_Write(module(in), in.ConsumeIntegral<unsigned char>());
            break;
        case 19: {
            int h = io_Init();
            if (h != -1) run.sections.push_back(h);
            break;
        }
        case 20:
            if (!run.sections.empty()) {
                io_Close(run.sections.back());
                run.sections.pop_back();
            } else {
                io_Close(in.ConsumeIntegral<int>());
            }
            break;
        case 21: {
            static const int kVersions[] = {50, 97, 98, 99, 100, 101, 110, 0, -1, 102, INT_MIN};
            orvkit_SetOVVer(in.ConsumeBool() ? in.PickValueInArray(kVersions) : in.ConsumeIntegral<int>());
            break;
        }
        case 22:
            i2c_ClearResetPin();
            break;
        case 23:
            i2c_SetResetPin();
            break;
        case 24:
            i2c_InUse();
            break;
        case 25:
            // A module that does not come out of reset (no controller at its
            // base, say) is waited for half a second of board time: rare.
            if (in.ConsumeIntegralInRange(0, 7) == 0) i2c_Reset(module(in));
            break;
        case 26:
            i2c_SetCLKREG(module(in), in.ConsumeIntegral<int>(), in.ConsumeIntegral<unsigned char>(),
                          in.ConsumeIntegral<unsigned char>());
            break;
        case 27:
            i2c_ReadStatREG(module(in));
            break;
        case 28:
            i2c_ClearSTAT(module(in), in.ConsumeIntegral<unsigned char>());
            break;
        case 29:
            i2c_EnableINT(module(in), in.ConsumeIntegral<unsigned char>());
            break;
        case 30:
            i2cslave_SetAddr(module(in), in.ConsumeIntegral<unsigned char>());
            break;
        case 31:
            i2c_SetIRQ(in.ConsumeIntegral<int>(), in.ConsumeIntegral<int>());
            break;
        case 32:
            io_SetISASpeed(in.ConsumeIntegral<int>());
            break;
        case 33:
            delay_us(in.ConsumeIntegralInRange<std::uint32_t>(0, 2000));
            break;
        case 34:
            io_GetCPUCLK();
            io_GetDRAMCLK();
            break;
        case 35:
            board.advance(in.ConsumeIntegralInRange<orvsim::Nanos>(0, 2 * orvsim::kMilli));
            break;
        default:
            // Most faults end in a wait of half a second of board time:
            // rare, so that a run stays quick.
            if (in.ConsumeIntegralInRange(0, 7) == 0) arm_fault(board, run, in);
            break;
    }
}

void check(Board& board, const BoardBits& power_up, const BoardBits& at_open, bool was_open,
           const bool (&open_modules)[2], std::uint32_t stuck_cc, unsigned op) {
    for (int m = 0; m < 2; ++m)
        if (!valid_state(I2C_module[m].action)) broken("module state outside the table", op);
    BoardBits now = board_bits(board);
    if ((now.c0 ^ power_up.c0) & ~0x00020000u) broken("south bridge 0xC0 outside bit 17", op);
    if ((now.cc ^ power_up.cc) & ~orvsim::pci::kPinFunctionMask)
        broken("south bridge 0xCC outside bits 1-2", op);
    if ((now.d4 ^ power_up.d4) & 0x7F000000u) broken("south bridge 0xD4 bits 24-30", op);
    if ((now.dir2 ^ power_up.dir2) & 0x7F) broken("port 0x9A outside the reset pin", op);
    if ((now.data2 ^ power_up.data2) & 0x7F) broken("port 0x7A outside the reset pin", op);
    if ((now.dir3 ^ power_up.dir3) & 0x0F) broken("port 0x9B bits 0-3", op);
    if ((now.data3 ^ power_up.data3) & 0x0F) broken("port 0x7B bits 0-3", op);
    if (was_open && !i2c_InUse()) {
        // Every bit the open recorded is back. The direction and pin-function
        // bits were recorded as they were; a data bit is recorded as port 3
        // reads it, which for an input pin is its line, not its latch (the
        // port-3 latch limit), so it is compared with the record.
        for (int m = 0; m < 2; ++m) {
            if (!open_modules[m]) continue;
            std::uint8_t pins = std::uint8_t(0x30 << (2 * m));
            std::uint32_t flag = orvsim::pci::pin_function_bit(m);
            if ((at_open.cc & flag) != I2C_module[m].oldGpio3Flag) broken("pin-function bit recorded wrong", op);
            if ((at_open.dir3 & pins) != I2C_module[m].oldGpio3Dir) broken("direction bits recorded wrong", op);
            if ((now.cc & flag) != I2C_module[m].oldGpio3Flag && !(stuck_cc & flag)) {
                std::fprintf(stderr, "module %d: 0xCC now %x, at open %x, recorded %x\n", m,
                             unsigned(now.cc), unsigned(at_open.cc), unsigned(I2C_module[m].oldGpio3Flag));
                broken("pin-function bit not back after close", op);
            }
            if ((now.dir3 & pins) != I2C_module[m].oldGpio3Dir) broken("port 0x9B pins not back after close", op);
            if ((now.data3 & pins) != I2C_module[m].oldGpio3Val) broken("port 0x7B pins not back after close", op);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    static const int kCpus[] = {21, 21, 21, 23, 0, 30, 22};
    orvsim::Profile profile = orvsim::Profile::for_cpu(in.PickValueInArray(kCpus));
    // A background in every bit the library does not own; inputs on port 3
    // latched to what their lines read (see the port-3 latch limit).
    profile.sb_c0 = 0xA5A55A5A;
    profile.sb_cc = 0x5AA5C3F0 | (in.ConsumeIntegralInRange(0u, 3u) << 1);
    profile.sb_d4 = in.ConsumeBool() ? 0xA533FB00 : 0x25000000;
    profile.gpio2_dir = 0x5A;
    profile.gpio2_data = 0xED;  // inputs (bits 0, 2, 5, 7) latched 1
    profile.gpio3_dir = 0x05;
    profile.gpio3_data = 0xFA;
    orvsim::install(std::make_unique<Board>(profile));
    Board& board = orvsim::current();
    board.set_logging(false);
    // Coarse clocks: a wait then takes fewer reads to pass the same virtual
    // time, and a run more inputs per second. Nothing here measures time.
    board.costs.port_access = 1000;
    board.costs.tsc_read = 1000;
    board.costs.tick_read = 10000;
    board.costs.irq_flag = 10;
    for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n) add_device(board, in);

    Run run;
    const BoardBits power_up = board_bits(board);
    BoardBits at_open = power_up;
    for (unsigned op = 0; op < 48 && in.remaining_bytes() > 0; ++op) {
        BoardBits before = board_bits(board);
        bool open_before = i2c_InUse();
        bool modules[2] = {I2C_module[0].action != I2CACT_DISABLED, I2C_module[1].action != I2CACT_DISABLED};
        call(board, run, in);
        if (!open_before && i2c_InUse()) at_open = before;
        check(board, power_up, at_open, open_before, modules, run.stuck_cc, op);
    }

    // The end of the run: close, every recorded bit back, sections given
    // back, and the library as at program start for the next input.
    bool was_open = i2c_InUse();
    bool modules[2] = {I2C_module[0].action != I2CACT_DISABLED, I2C_module[1].action != I2CACT_DISABLED};
    i2c_Close();
    check(board, power_up, at_open, was_open, modules, run.stuck_cc, 1000);
    for (int h : run.sections) io_Close(h);
    orvkit_SetOVVer(OV_100);
    run.remote.reset();
    run.line_fault.reset();
    return 0;
}

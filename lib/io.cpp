// SPDX-License-Identifier: MIT
// The lowest layer of the library: I/O ports, PCI configuration registers with
// interrupts held off, processor identification against the chipset, the
// clocks from the north bridge's straps, and the I/O sections that count the
// layer's users. Every hardware access of the library ends up here.
#include <orvkit/io.h>

#include <orvkit/common.h>

#include "platform.h"

// Outstanding io_DisableIRQ calls. Never negative: an unmatched enable stays
// at 0 (and still turns interrupts on).
static int IO_edIrqCnt = 0;

// Section bookkeeping. IO_inUse is true exactly while one entry is taken.
#define IO_SECTION_COUNT 128
static bool IO_sections[IO_SECTION_COUNT];
static bool IO_inUse = false;
static int IO_ioSection = -1;  // the layer's own section, held for io_init

// Clocks in MHz as read at the last start of the layer. Until then the
// processor clock is a plausible 1000 so that delay_us waits sensibly.
static int IO_cpuClk = 1000;
static int IO_dramClk = 300;

// Configuration addresses of offset 0 of the three chipset devices.
static const uint32_t NB_CONFIG = 0x80000000u;   // bus 0, device 0, function 0
static const uint32_t SB_CONFIG = 0x80003800u;   // bus 0, device 7, function 0
static const uint32_t IDE_CONFIG = 0x80006000u;  // bus 0, device 12, function 0

static const uint16_t PCI_ADDRESS_PORT = 0xCF8;
static const uint16_t PCI_DATA_PORT = 0xCFC;

// South-bridge register 0xC0, bit 17: ISA bus speed.
static const uint32_t SB_ISA_SPEED_BIT = 0x20000u;

static uint8_t read_nb_regb(uint8_t reg) {
    return io_inpcib(NB_CONFIG + reg);
}
static uint8_t read_sb_regb(uint8_t reg) {
    return io_inpcib(SB_CONFIG + reg);
}
static uint32_t read_nb_reg(uint8_t reg) {
    return io_inpcidw(NB_CONFIG + reg);
}
static uint32_t read_sb_reg(uint8_t reg) {
    return io_inpcidw(SB_CONFIG + reg);
}
static uint32_t read_ide_reg(uint8_t reg) {
    return io_inpcidw(IDE_CONFIG + reg);
}
static void write_sb_reg(uint8_t reg, uint32_t value) {
    io_outpcidw(SB_CONFIG + reg, value);
}

// The north bridge's signature register holds four ASCII letters, the first
// in the lowest byte.
static uint32_t signature(const char* s) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// One configuration read of the aligned register, address and data port
// accesses inside one interrupt hold-off so that nothing can move the address
// latch in between.
static uint32_t config_read(uint32_t addr) {
    io_DisableIRQ();
    plat_outdw(PCI_ADDRESS_PORT, addr & ~3u);
    uint32_t value = plat_indw(PCI_DATA_PORT);
    io_EnableIRQ();
    return value;
}

// Byte and word writes merge into the whole register: the data port is only
// ever accessed as 32 bits, so the other lanes go back as just read. The
// address latch still holds the register, so it is not written twice.
static void config_merge(uint32_t addr, uint32_t value, uint32_t mask) {
    unsigned shift = (addr & 3u) * 8;
    io_DisableIRQ();
    plat_outdw(PCI_ADDRESS_PORT, addr & ~3u);
    uint32_t old = plat_indw(PCI_DATA_PORT);
    // Bits shifted past bit 31 drop out: a word in lane 3 changes byte 3 alone.
    uint32_t merged = (old & ~(mask << shift)) | ((value & mask) << shift);
    plat_outdw(PCI_DATA_PORT, merged);
    io_EnableIRQ();
}

extern "C" {

uint8_t io_inpb(uint16_t port) {
    return plat_inb(port);
}
uint16_t io_inpw(uint16_t port) {
    return plat_inw(port);
}
uint32_t io_inpdw(uint16_t port) {
    return plat_indw(port);
}
void io_outpb(uint16_t port, uint8_t value) {
    plat_outb(port, value);
}
void io_outpw(uint16_t port, uint16_t value) {
    plat_outw(port, value);
}
void io_outpdw(uint16_t port, uint32_t value) {
    plat_outdw(port, value);
}

// The flag's state before the outermost disable is deliberately not kept: the
// outermost enable always turns interrupts on.
void io_DisableIRQ(void) {
    if (IO_edIrqCnt == 0) plat_cli();
    IO_edIrqCnt++;
}

void io_EnableIRQ(void) {
    if (IO_edIrqCnt > 0) IO_edIrqCnt--;
    if (IO_edIrqCnt == 0) plat_sti();
}

// Reads shift the whole register right, so a word read in lane 3 yields byte 3
// and zeros above it rather than reaching into the next register.
uint8_t io_inpcib(uint32_t addr) {
    return uint8_t(config_read(addr) >> ((addr & 3u) * 8));
}
uint16_t io_inpciw(uint32_t addr) {
    return uint16_t(config_read(addr) >> ((addr & 3u) * 8));
}
uint32_t io_inpcidw(uint32_t addr) {
    return config_read(addr);
}

void io_outpcib(uint32_t addr, uint8_t value) {
    config_merge(addr, value, 0xFFu);
}
void io_outpciw(uint32_t addr, uint16_t value) {
    config_merge(addr, value, 0xFFFFu);
}

void io_outpcidw(uint32_t addr, uint32_t value) {
    io_DisableIRQ();
    plat_outdw(PCI_ADDRESS_PORT, addr & ~3u);
    plat_outdw(PCI_DATA_PORT, value);
    io_EnableIRQ();
}

// Two separate configuration accesses; only bit 17 changes.
void io_SetISASpeed(int mode) {
    uint32_t value = read_sb_reg(0xC0);
    if (mode != 0)
        value |= SB_ISA_SPEED_BIT;
    else
        value &= ~SB_ISA_SPEED_BIT;
    write_sb_reg(0xC0, value);
}

// Read afresh at every call: callers adapt to the processor at the moment.
int io_CpuID(void) {
    uint32_t sig = read_nb_reg(0x90);
    if (sig == signature("ZKR1")) return CPU_FAMILY1;
    if (sig == signature("ZKR3")) return CPU_FAMILY3;
    if (sig == signature("ZKR5")) return CPU_FAMILY5;
    if (sig != signature("ZKR2")) return CPU_UNSUPPORTED;

    // All three are read before anything is decided.
    uint8_t nb_rev = read_nb_regb(0x08);
    uint8_t sb_rev = read_sb_regb(0x08);
    uint32_t ide = read_ide_reg(0x00);
    bool later_ide = ide == 0x101117F3u || ide == 0x24DB8086u;
    if (nb_rev == 1 && sb_rev == 1 && ide == 0x101017F3u) return CPU_FAMILY2_A;
    if (nb_rev == 1 && sb_rev == 2 && later_ide) return CPU_FAMILY2_C;
    if (nb_rev == 2 && sb_rev == 2 && later_ide) return CPU_FAMILY2_D;
    return CPU_FAMILY2_OTHER;
}

IoSectionHandle io_Init(void) {
    // Memory clock by code (bits 8-10 of north-bridge 0x60).
    static const int IO_dramCLKTable[8] = {166, 200, 233, 266, 300, 333, 366, 400};
    // Processor clock by code (bits 0-4). The code has five bits but the
    // tables define 0-27; 28-31 are given 0 like the other undefined codes,
    // so that an odd strap never reads past a table. Entry 1 is never used:
    // code 1 means "runs at the memory clock".
    static const int IO_cpuCLKTable1[32] = {// CPU_FAMILY2_D
                                            0,    0,    500,  600,  700,  800,  833,  866,
                                            900,  933,  966,  1000, 1033, 1066, 1100, 1133,
                                            1166, 1200, 1233, 1266, 1300, 1333, 1366, 1400,
                                            1433, 1466, 1500, 0,    0,    0,    0,    0};
    static const int IO_cpuCLKTable2[32] = {// CPU_FAMILY2_A, CPU_FAMILY2_C
                                            0,    0,    500,  600,  700,  800,  900,  933,
                                            966,  1000, 1033, 1066, 1066, 1066, 1100, 1133,
                                            1166, 1200, 1233, 1266, 1300, 1333, 1366, 1400,
                                            1433, 1466, 1500, 0,    0,    0,    0,    0};

    if (IO_inUse) {
        // The layer is running: hand out a section and nothing else.
        for (int i = 0; i < IO_SECTION_COUNT; i++) {
            if (!IO_sections[i]) {
                IO_sections[i] = true;
                return i;
            }
        }
        err_SetMsg(ERR_IO_NO_SECTION, "no free I/O section is available");
        return -1;
    }

    IO_sections[0] = true;
    IO_inUse = true;

    int cpu = io_CpuID();
    if (cpu != CPU_FAMILY2_A && cpu != CPU_FAMILY2_C && cpu != CPU_FAMILY2_D) {
        io_Close(0);
        err_SetMsg(ERR_IO_BAD_CPU, "unrecognized CPU");
        return -1;
    }
    if (!orvkit_CheckOVVer()) {
        io_Close(0);  // the check has recorded why
        return -1;
    }

    uint32_t straps = read_nb_reg(0x60);
    IO_dramClk = IO_dramCLKTable[(straps >> 8) & 7];
    unsigned code = straps & 0x1F;
    if (code == 1) {
        IO_cpuClk = IO_dramClk;
    } else {
        cpu = io_CpuID();
        if (cpu == CPU_FAMILY2_D)
            IO_cpuClk = IO_cpuCLKTable1[code];
        else if (cpu == CPU_FAMILY2_A || cpu == CPU_FAMILY2_C)
            IO_cpuClk = IO_cpuCLKTable2[code];
        // Any other answer this late has no table; the clock stays as it was.
    }
    return 0;
}

void io_Close(IoSectionHandle handle) {
    if (!IO_inUse || handle < 0 || handle >= IO_SECTION_COUNT) return;
    IO_sections[handle] = false;
    for (int i = 0; i < IO_SECTION_COUNT; i++)
        if (IO_sections[i]) return;
    // Last section given back: the next io_Init identifies and reads the clocks again.
    IO_inUse = false;
}

bool io_InUse(void) {
    return IO_inUse;
}

bool io_init(void) {
    if (IO_ioSection != -1) return true;
    IO_ioSection = io_Init();
    return IO_ioSection != -1;
}

void io_close(void) {
    if (IO_ioSection == -1) return;
    io_Close(IO_ioSection);
    IO_ioSection = -1;
}

int io_GetCPUCLK(void) {
    return IO_cpuClk;
}
int io_GetDRAMCLK(void) {
    return IO_dramClk;
}

}  // extern "C"

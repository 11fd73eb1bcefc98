// SPDX-License-Identifier: MIT
// orvkit-pci: lists the devices and functions on PCI bus 0 with their vendor
// and device id, class code and revision, read through the library's own
// configuration accesses. It is what a board owner runs first, to see which
// chipset is there before opening any driver.
//
// It needs no I/O section: the configuration functions work without one, and
// the tool must run on any PC, not only on the boards the library identifies.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <orvkit/io.h>

#ifndef ORVKIT_VERSION
#define ORVKIT_VERSION "unknown"
#endif
#ifndef ORVKIT_BACKEND_NAME
#define ORVKIT_BACKEND_NAME "unknown backend"
#endif

namespace {

// The usage status of every orvkit tool (orvkit-i2c's too).
constexpr int kExitUsage = 64;

constexpr uint32_t kEnable = 0x80000000u;
constexpr int kDevices = 32;
constexpr int kFunctions = 8;

uint32_t config_address(int device, int function, int reg) {
    return kEnable | (uint32_t(device) << 11) | (uint32_t(function) << 8) | uint32_t(reg);
}

// No device answers with all ones; some bridges answer a missing function
// with zeros or with one half of the id register set.
bool present(uint32_t id) {
    return id != 0xFFFFFFFFu && id != 0 && (id & 0xFFFF) != 0xFFFF && (id & 0xFFFF) != 0;
}

struct ClassName {
    uint8_t base;
    int sub;  // -1: any subclass
    const char* name;
};

// The class codes a board owner meets most, by the PCI class-code list.
constexpr ClassName kClassNames[] = {
    {0x01, 0x01, "IDE controller"},
    {0x01, 0x06, "SATA controller"},
    {0x01, -1, "mass storage controller"},
    {0x02, 0x00, "Ethernet controller"},
    {0x02, -1, "network controller"},
    {0x03, 0x00, "VGA controller"},
    {0x03, -1, "display controller"},
    {0x04, -1, "multimedia controller"},
    {0x05, -1, "memory controller"},
    {0x06, 0x00, "host bridge"},
    {0x06, 0x01, "ISA bridge"},
    {0x06, 0x04, "PCI bridge"},
    {0x06, 0x80, "other bridge"},
    {0x06, -1, "bridge"},
    {0x07, 0x00, "serial controller"},
    {0x07, -1, "communication controller"},
    {0x08, -1, "system peripheral"},
    {0x09, -1, "input device controller"},
    {0x0C, 0x03, "USB controller"},
    {0x0C, 0x05, "SMBus controller"},
    {0x0C, -1, "serial bus controller"},
    {0x0D, -1, "wireless controller"},
};

const char* class_name(uint32_t class_code) {
    uint8_t base = uint8_t(class_code >> 16);
    int sub = int((class_code >> 8) & 0xFF);
    for (const ClassName& c : kClassNames)
        if (c.base == base && (c.sub == -1 || c.sub == sub)) return c.name;
    return "other";
}

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: orvkit-pci [-h|--help] [-V|--version]\n"
                 "Lists the devices and functions on PCI bus 0: slot (device.function),\n"
                 "vendor and device id, class code and revision, in hexadecimal.\n"
                 "Needs the right to use I/O ports 0xcf8-0xcff (under Linux: root or\n"
                 "CAP_SYS_RAWIO). Exit status: 0 listed; 1 no device answers; 2 no\n"
                 "right to the ports; 64 usage.\n"
                 "Backend: " ORVKIT_BACKEND_NAME ".\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        if (argc == 2 && (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help"))) {
            usage(stdout);
            return 0;
        }
        if (argc == 2 && (!std::strcmp(argv[1], "-V") || !std::strcmp(argv[1], "--version"))) {
            std::printf("orvkit-pci %s (%s)\n", ORVKIT_VERSION, ORVKIT_BACKEND_NAME);
            return 0;
        }
        auto known = [](const char* a) {
            return !std::strcmp(a, "-h") || !std::strcmp(a, "--help") || !std::strcmp(a, "-V") ||
                   !std::strcmp(a, "--version");
        };
        const char* wrong = known(argv[1]) ? argv[2] : argv[1];
        // A huge argument is quoted in part, as orvkit-i2c quotes a word.
        const std::size_t size = std::strlen(wrong), kShown = 40;
        if (size <= kShown)
            std::fprintf(stderr, "orvkit-pci: unexpected argument '%s'\n", wrong);
        else
            std::fprintf(stderr, "orvkit-pci: unexpected argument '%.*s...' (%zu characters)\n",
                         int(kShown), wrong, size);
        usage(stderr);
        return kExitUsage;
    }

    int found = 0;
    for (int device = 0; device < kDevices; ++device) {
        for (int function = 0; function < kFunctions; ++function) {
            uint32_t id = io_inpcidw(config_address(device, function, 0x00));
            if (!present(id)) {
                // Without function 0 there is no device in the slot at all.
                if (function == 0) break;
                continue;
            }
            uint32_t class_rev = io_inpcidw(config_address(device, function, 0x08));
            if (found++ == 0) std::printf("slot     vendor  device  class   rev  kind\n");
            std::printf("00:%02x.%x  %04x    %04x    %06x  %02x   %s\n", unsigned(device),
                        unsigned(function), unsigned(id & 0xFFFF), unsigned(id >> 16),
                        unsigned(class_rev >> 8), unsigned(class_rev & 0xFF),
                        class_name(class_rev >> 8));
            // Only a multi-function device (bit 7 of the header type) has
            // functions 1 to 7; a single-function one may decode them all as
            // aliases of function 0.
            if (function == 0) {
                uint8_t header_type = io_inpcib(config_address(device, 0, 0x0E));
                if (!(header_type & 0x80)) break;
            }
        }
    }
    if (found == 0) {
        std::fprintf(stderr, "orvkit-pci: no device answers on PCI bus 0\n");
        return 1;
    }
    return 0;
}

// SPDX-License-Identifier: MIT
#include "profile.hpp"

namespace orvsim {

namespace {
// Processor clocks by strap code, as the two processor families define them.
constexpr unsigned kTable1[28] = {0,    0,    500,  600,  700,  800,  833,  866,  900,  933,
                                  966,  1000, 1033, 1066, 1100, 1133, 1166, 1200, 1233, 1266,
                                  1300, 1333, 1366, 1400, 1433, 1466, 1500, 0};
// Differs from kTable1 only at codes 6 to 12: code 9 is 1000 MHz here and 933 there. Codes 11, 12
// and 13 all read 1066.
constexpr unsigned kTable2[28] = {0,    0,    500,  600,  700,  800,  900,  933,  966,  1000,
                                  1033, 1066, 1066, 1066, 1100, 1133, 1166, 1200, 1233, 1266,
                                  1300, 1333, 1366, 1400, 1433, 1466, 1500, 0};
constexpr unsigned kDram[8] = {166, 200, 233, 266, 300, 333, 366, 400};
}  // namespace

Profile Profile::unsupported() {
    Profile p;
    p.name = "unsupported";
    p.nb_signature = signature("XYZ9");
    return p;
}

// Each case sets only what differs from the member defaults, which already describe identity 21.
// The variant matters for 22 and 23 alone.
Profile Profile::for_cpu(int identity, int variant) {
    Profile p;
    switch (identity) {
        case 10:
            p.name = "family1";
            p.nb_signature = signature("ZKR1");
            break;
        case 21:
            p.name = "family2-a";
            break;
        case 22:
            p.name = variant ? "family2-c-intel-ide" : "family2-c";
            p.nb_revision = 1;
            p.sb_revision = 2;
            p.ide_id = variant ? 0x24DB8086 : 0x101117F3;
            break;
        case 23:
            p.name = variant ? "family2-d-intel-ide" : "family2-d";
            p.nb_revision = 2;
            p.sb_revision = 2;
            p.ide_id = variant ? 0x24DB8086 : 0x101117F3;
            // tsc_mhz is not derived here; its default of 1000 has to agree with this code.
            p.clock_straps = 0x030B;  // code 11: 1000 MHz on this family's table
            break;
        case 24:
            p.name = "family2-other";
            p.nb_revision = 2;
            p.sb_revision = 1;
            p.ide_id = 0x101017F3;
            break;
        case 30:
            p.name = "family3";
            p.nb_signature = signature("ZKR3");
            break;
        case 33:
            p.name = "family5";
            p.nb_signature = signature("ZKR5");
            break;
        default:
            return unsupported();
    }
    return p;
}

Profile Profile::with_straps(unsigned dram_code, unsigned cpu_code) const {
    Profile p = *this;
    // Clears bits 8-10 and 0-4, then puts in the masked codes, keeping the other strap bits: codes
    // 3 and 11 give 0x30B.
    p.clock_straps = (p.clock_straps & ~0x71Fu) | (dram_code & 7) << 8 | (cpu_code & 0x1F);
    // Among the boards for_cpu builds, only identity 23 meets all three conditions; the others use
    // kTable2.
    bool table1 = p.nb_signature == signature("ZKR2") && p.nb_revision == 2 && p.sb_revision == 2;
    unsigned mhz = 0;
    // Code 1 runs the processor at the memory clock, so memory code 3 gives 266 MHz. Codes 28 to
    // 31 lie past the tables and end at the 1000 fallback.
    if ((cpu_code & 0x1F) == 1)
        mhz = kDram[dram_code & 7];
    else if ((cpu_code & 0x1F) < 28)
        mhz = table1 ? kTable1[cpu_code & 0x1F] : kTable2[cpu_code & 0x1F];
    // A strap the tables leave at 0 still has a processor that runs.
    p.tsc_mhz = mhz ? mhz : 1000;
    return p;
}

}  // namespace orvsim

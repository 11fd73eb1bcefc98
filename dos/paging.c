/* SPDX-License-Identifier: MIT
 * Paging, so that a stray pointer faults instead of landing in DOS or in a
 * device. Linear addresses stay physical ones wherever the kernel looks
 * (low memory, the tables, the program's pages map to themselves): the
 * kernel, the mode switches and the real-mode calls work as without paging.
 * The program's pages (image, brk, mmap, stack) are user pages as the
 * extender hands them out; every other page is the kernel's only: low
 * memory (DOS, the BIOS, the extender) and the tables as themselves, the
 * rest of the address space (the program's null page among it) as one
 * scratch page. Those are present, not absent, because DOSBox cannot end a
 * program from a fault on an absent page (it runs the handler nested and
 * waits for it to return); at ring 3 both fault alike. The tables lie at
 * the top of the extended memory block: a directory, one table for each
 * 4 MiB the first 1 MiB + 64 KiB and the block span, one table shared by
 * all other 4 MiB, and the scratch page. */
#include "kernel.h"

#define PG_PRESENT 1u
#define PG_WRITE 2u
#define PG_USER 4u
#define PAGE 4096u
/* Low memory the kernel reaches: conventional memory (the vectors, the
 * BIOS's data, DOS, usually the extender and the environment). Video
 * memory, the ROMs and the HMA are none of its business, but the extender,
 * its PSP and its environment may have been loaded high, into an upper
 * memory block: those are added. With the program's low memory open, all of the
 * first 1 MiB + 64 KiB. */
#define CONVENTIONAL_END 0xa0000u
#define LOW_END 0x110000u
extern char __mem_end[];

u32 paging_cr3; /* the directory while paging is on, else 0 (switch.S) */
static u32 saved_cr3, dir_phys, next_table, user_base, scratch_page;

static u32 regions(u32 base, u32 size) {
    u32 first = base >> 22, last = (base + size - 1) >> 22;
    return last - first + 1 + (first != 0); /* + the low 4 MiB */
}

u32 paging_table_bytes(u32 base, u32 size) {
    return PAGE * (1 + regions(base, size) + 2);
}

static u32* dir(void) {
    return phys_ptr(dir_phys);
}

static u32* pte(u32 linear) {
    return (u32*)phys_ptr(dir()[linear >> 22] & ~(PAGE - 1)) + ((linear >> 12) & 1023);
}

static u32 kernel_only(void) {
    return scratch_page | PG_PRESENT | PG_WRITE;
}

static u32* new_table(void) {
    u32* t = phys_ptr(next_table);
    for (u32 i = 0; i < 1024; i++) t[i] = kernel_only();
    next_table += PAGE;
    return t;
}

/* Linear [start, end) mapped to itself with `bits`, or to the scratch page
 * for the kernel only when bits is 0. Only where a table of its own is. */
static void set_pages(u32 start, u32 end, u32 bits) {
    for (u32 p = start & ~(PAGE - 1); p < end && p >= (start & ~(PAGE - 1)); p += PAGE) {
        *pte(p) = bits ? p | bits : kernel_only();
        if (paging_cr3) __asm__ volatile("invlpg (%0)" ::"r"(phys_ptr(p)) : "memory");
    }
}

void paging_user(u32 start, u32 end, int on) {
    if (end <= start) return;
    set_pages(start + user_base, end + user_base, on ? PG_PRESENT | PG_WRITE | PG_USER : 0);
}

void paging_enable(const struct paging_layout* l, int low_memory_user) {
    u32 tables = program_memory.base + program_memory.size;
    dir_phys = tables;
    next_table = tables + PAGE;
    scratch_page = tables + program_memory.tables - PAGE;
    user_base = user_delta + kbase;
    /* The directory lets everything through; the tables decide. */
    const u32 pde = PG_PRESENT | PG_WRITE | PG_USER;
    u32 shared = next_table;
    new_table();
    for (u32 i = 0; i < 1024; i++) dir()[i] = shared | pde;
    dir()[0] = next_table | pde;
    new_table();
    for (u32 r = program_memory.base >> 22; r <= (scratch_page >> 22); r++)
        if ((dir()[r] & ~(PAGE - 1)) == shared) {
            dir()[r] = next_table | pde;
            new_table();
        }
    if (low_memory_user) {
        set_pages(0, LOW_END, PG_PRESENT | PG_WRITE | PG_USER);
    } else {
        set_pages(0, CONVENTIONAL_END, PG_PRESENT | PG_WRITE);
        set_pages(kbase, kbase + (u32)__mem_end, PG_PRESENT | PG_WRITE);
        const char* env = dos_environment();
        u32 env_start = (u32)env + kbase;
        while (*env) env += strlen(env) + 1;
        env += 1 + 2; /* the count word before the program's path */
        env += strlen(env) + 1;
        set_pages(env_start, (u32)env + kbase, PG_PRESENT | PG_WRITE);
        u32 psp = (u32)psp_seg * 16; /* the command tail, just below a high image */
        set_pages(psp, psp + 256, PG_PRESENT | PG_WRITE);
    }
    set_pages(tables, tables + program_memory.tables, PG_PRESENT | PG_WRITE);
    paging_user(l->image_start, l->image_end, 1);
    paging_user(l->stack_start, l->stack_end, 1);
    u32 cr0;
    __asm__ volatile("mov %%cr3, %0" : "=r"(saved_cr3));
    __asm__ volatile("mov %0, %%cr3" ::"r"(dir_phys) : "memory");
    __asm__ volatile("mov %%cr0, %0" : "=r"(cr0));
    __asm__ volatile("mov %0, %%cr0; jmp 1f; 1:" ::"r"(cr0 | 0x80000000u) : "memory");
    paging_cr3 = dir_phys;
}

void paging_disable(void) {
    if (!paging_cr3) return;
    u32 cr0;
    __asm__ volatile("mov %%cr0, %0" : "=r"(cr0));
    __asm__ volatile("mov %0, %%cr0; jmp 1f; 1:" ::"r"(cr0 & ~0x80000000u) : "memory");
    __asm__ volatile("mov %0, %%cr3" ::"r"(saved_cr3) : "memory");
    paging_cr3 = 0;
}

u32 paging_user_address(u32 linear) {
    return linear - user_base;
}

int user_range_ok(u32 a, u32 n) {
    if (!paging_cr3) { /* the loader, before paging: the block */
        u32 low = program_memory.base - (user_delta + kbase);
        return a >= low && n <= program_memory.size && a - low <= program_memory.size - n;
    }
    if (n == 0) return 1;
    if (a + (n - 1) < a) return 0;
    for (u32 page = a >> 12, last = (a + (n - 1)) >> 12;; page++) {
        u32 e = *pte((page << 12) + user_base);
        if ((e & (PG_PRESENT | PG_USER)) != (PG_PRESENT | PG_USER)) return 0;
        if (page == last) return 1;
    }
}

/* SPDX-License-Identifier: MIT
 * The program's heap: brk grows up from the end of its image, anonymous
 * mmap takes pages from the top of the free middle down, below the stack.
 * munmap gives pages back; mapped pages are zero, as Linux gives them. Each
 * change goes to the page tables: a page is the program's exactly while it
 * is in the image, below brk, in a mapping or in the stack. */
#include "kernel.h"

#define MAX_MAPS 512
struct map {
    u32 start, end;
};
static KBSS struct map maps[MAX_MAPS]; /* sorted by start, disjoint */
static int nmaps;
static u32 brk_start, brk_cur, mmap_low, mmap_high;

void sys_mem_init(u32 brk0, u32 low, u32 high) {
    brk_start = brk_cur = brk0;
    mmap_low = low;
    mmap_high = high;
}

static u32 page_up(u32 a) {
    return (a + 4095) & ~4095u;
}

static u32 lowest_map(void) {
    return nmaps ? maps[0].start : mmap_high;
}

static int add_map(u32 start, u32 end) {
    if (nmaps == MAX_MAPS) return 0;
    int i = 0;
    while (i < nmaps && maps[i].start < start) i++;
    memmove(&maps[i + 1], &maps[i], (u32)(nmaps - i) * sizeof maps[0]);
    maps[i].start = start;
    maps[i].end = end;
    nmaps++;
    return 1;
}

/* The highest gap of len bytes between brk and the stack. */
static u32 find_gap(u32 len) {
    u32 top = mmap_high;
    for (int i = nmaps - 1; i >= -1; i--) {
        u32 bottom = i >= 0 ? maps[i].end : brk_cur;
        if (top >= bottom && top - bottom >= len) return top - len;
        if (i >= 0) top = maps[i].start;
    }
    return 0;
}

static int do_munmap(u32 a, u32 len) {
    if (a & 4095 || len == 0) return -EINVAL;
    u32 end = len > 0xfffff000u ? 0xfffff000u : a + ((len + 4095) & ~4095u);
    if (end < a) end = 0xfffff000u;
    for (int i = 0; i < nmaps; i++) {
        struct map* m = &maps[i];
        if (m->end <= a || m->start >= end) continue;
        if (m->start < a && m->end > end) {        /* a hole in the middle */
            if (nmaps == MAX_MAPS) return -ENOMEM; /* before anything is cut */
            u32 old_end = m->end;
            m->end = a;
            add_map(end, old_end);
            break;
        }
        if (m->start < a)
            m->end = a;
        else if (m->end > end)
            m->start = end;
        else {
            memmove(m, m + 1, (u32)(nmaps - i - 1) * sizeof *m);
            nmaps--;
            i--;
        }
    }
    /* Mappings lie between brk and the stack: only those pages go. */
    u32 from = a > page_up(brk_cur) ? a : page_up(brk_cur);
    paging_user(from, end < mmap_high ? end : mmap_high, 0);
    return 0;
}

static int do_mmap(u32 addr, u32 len, u32 flags, u32 fd) {
    if (!(flags & 0x20) || fd != (u32)-1) return -19; /* ENODEV: only anonymous memory */
    if (len == 0) return -EINVAL;
    if (len > 0xfffff000u) return -ENOMEM; /* would round to 0 */
    len = (len + 4095) & ~4095u;
    u32 at;
    if (flags & 0x10) { /* MAP_FIXED */
        if ((addr & 4095) || addr < brk_cur || addr + len > mmap_high || addr + len < addr)
            return -ENOMEM;
        do_munmap(addr, len);
        at = addr;
    } else {
        at = find_gap(len);
        if (!at) return -ENOMEM;
    }
    if (!add_map(at, at + len)) return -ENOMEM;
    paging_user(at, at + len, 1);
    memset(uptr(at), 0, len);
    return (int)at;
}

int sys_mem(u32 nr, struct frame* f, u32* ret) {
    u32 a = f->ebx, b = f->ecx, d = f->esi, e = f->edi;
    int r;
    switch (nr) {
        case 45: /* brk: the new end, or the old one when it cannot move */
            if (a >= brk_start && a <= lowest_map()) {
                if (a > brk_cur) {
                    paging_user(page_up(brk_cur), page_up(a), 1);
                    memset(uptr(brk_cur), 0, a - brk_cur);
                } else {
                    paging_user(page_up(a), page_up(brk_cur), 0);
                }
                brk_cur = a;
            }
            *ret = brk_cur;
            return 1;
        case 192:
            r = do_mmap(a, b, d, e);
            break; /* mmap2 */
        case 90: { /* old mmap: the arguments in a block */
            if (!user_range_ok(a, 24)) {
                r = -EFAULT;
                break;
            }
            const u32* p = uptr(a);
            r = do_mmap(p[0], p[1], p[3], p[4]);
            break;
        }
        case 91:
            r = do_munmap(a, b);
            break;
        case 163:
            r = -ENOMEM;
            break; /* mremap: musl copies instead */
        case 219:
        case 125:
            r = 0;
            break; /* madvise, mprotect: the program's pages are all read-write */
        default:
            return 0;
    }
    *ret = (u32)r;
    return 1;
}

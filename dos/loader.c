/* SPDX-License-Identifier: MIT
 * Loading the program appended to the stub: a static i386 ELF executable,
 * right after the end of the stub's MZ image in the stub's own file. The
 * program's segments are based so that its own link addresses work
 * unchanged in the extended memory it got. */
#include "kernel.h"
#include "selectors.h"

struct ehdr {
    u8 ident[16];
    u16 type, machine;
    u32 version, entry, phoff, shoff, flags;
    u16 ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
};
struct phdr {
    u32 type, offset, vaddr, paddr, filesz, memsz, flags, align;
};
#define PT_LOAD 1
#define PT_DYNAMIC 2
#define PT_INTERP 3
#define MAX_PHDRS 16
#define STACK_SIZE (1024u * 1024u)
#define HEAP_MINIMUM (1024u * 1024u)

u32 user_delta;
static struct ehdr eh;
static struct phdr ph[MAX_PHDRS];
static char self_path[128];

void set_descriptor_base(u8* d, u32 base) {
    d[2] = (u8)base;
    d[3] = (u8)(base >> 8);
    d[4] = (u8)(base >> 16);
    d[7] = (u8)(base >> 24);
}

/* DOS 3 and later put the program's full path after the environment's
 * closing empty string and a word count. */
static const char* find_self_path(void) {
    const char* env = dos_environment();
    while (*env) env += strlen(env) + 1;
    env += 1 + 2;
    return env;
}

static void bad_program(const char* why) {
    refuse(why, self_path);
}

static int h_self = -1;

static void read_at(u32 off, void* dst, u32 n) {
    struct rmregs r = rm_new();
    r.eax = 0x4200;
    r.ebx = (u32)h_self;
    r.ecx = off >> 16;
    r.edx = off & 0xffff;
    if (dos_call(&r) < 0) bad_program("cannot seek in its own file");
    for (u32 done = 0; done < n;) {
        u32 k = n - done > XFER_SIZE ? XFER_SIZE : n - done;
        int got = dos_read_raw(h_self, xfer, k);
        if (got <= 0) bad_program("the program appended to the stub is cut short");
        memcpy((u8*)dst + done, xfer, (u32)got);
        done += (u32)got;
    }
}

void load_program(struct loaded* out) {
    const char* path = find_self_path();
    u32 len = strlen(path);
    if (len >= sizeof self_path) len = sizeof self_path - 1;
    memcpy(self_path, path, len);
    self_path[len] = 0;
    memcpy(xfer, self_path, len + 1);
    struct rmregs r = rm_new();
    r.eax = 0x3d00;
    r.edx = xfer_off();
    int h = dos_call(&r);
    if (h < 0) bad_program("cannot open its own file");
    h_self = h;
    u16 mz[3];
    read_at(0, mz, sizeof mz);
    u32 image = (u32)mz[2] * 512 - (mz[1] ? 512 - mz[1] : 0);
    struct rmregs q = rm_new();
    q.eax = 0x4202;
    q.ebx = (u32)h_self;
    dos_call(&q);
    u32 file_size = (q.edx & 0xffff) << 16 | (q.eax & 0xffff);
    if (file_size < image + sizeof eh) bad_program("no program appended to the stub");
    read_at(image, &eh, sizeof eh);
    if (memcmp(eh.ident, "\177ELF", 4) != 0) bad_program("no program appended to the stub");
    if (eh.ident[4] != 1 || eh.ident[5] != 1 || eh.machine != 3)
        bad_program("the appended program is not a 32-bit x86 ELF");
    if (eh.type != 2) bad_program("the appended program is not a static executable (ET_EXEC)");
    if (eh.phentsize != sizeof(struct phdr) || eh.phnum == 0 || eh.phnum > MAX_PHDRS)
        bad_program("the appended program's header table is not one the extender reads");
    read_at(image + eh.phoff, ph, eh.phnum * sizeof ph[0]);
    u32 lowest = 0xffffffffu, end = 0;
    for (int i = 0; i < eh.phnum; i++) {
        if (ph[i].type == PT_INTERP || ph[i].type == PT_DYNAMIC)
            bad_program("the appended program is linked dynamically; link it -static");
        if (ph[i].type != PT_LOAD) continue;
        if (ph[i].filesz > ph[i].memsz) bad_program("the appended program has a bad segment");
        u32 lo = ph[i].vaddr & ~4095u, hi = ph[i].vaddr + ph[i].memsz;
        if (hi < ph[i].vaddr) bad_program("the appended program has a bad segment");
        if (lo < lowest) lowest = lo;
        if (hi > end) end = hi;
    }
    if (end == 0) bad_program("the appended program has nothing to load");
    u32 span = ((end + 4095) & ~4095u) - lowest;
    memory_take(span + HEAP_MINIMUM + STACK_SIZE);
    u32 base = program_memory.base - lowest;
    user_delta = base - kbase;
    set_descriptor_base(gdt + SEL_UCODE, base);
    set_descriptor_base(gdt + SEL_UDATA, base);
    set_descriptor_base(gdt + SEL_TLS, base);
    memset(uptr(lowest), 0, span);
    u32 phdr_addr = 0;
    for (int i = 0; i < eh.phnum; i++) {
        if (ph[i].type != PT_LOAD) continue;
        read_at(image + ph[i].offset, uptr(ph[i].vaddr), ph[i].filesz);
        if (eh.phoff >= ph[i].offset && eh.phoff - ph[i].offset < ph[i].filesz)
            phdr_addr = ph[i].vaddr + (eh.phoff - ph[i].offset);
    }
    r = rm_new();
    r.eax = 0x3e00;
    r.ebx = (u32)h_self;
    dos_call(&r);
    h_self = -1;
    out->entry = eh.entry;
    out->phdr = phdr_addr;
    out->phnum = eh.phnum;
    out->lowest = lowest;
    out->end = end;
}

static u32 push_bytes(u32 sp, const void* s, u32 n) {
    sp -= n;
    memcpy(uptr(sp), s, n);
    return sp;
}

/* argv[0] is the program's path as DOS gives it; the rest are the command
 * tail's words, split at blanks, where "double quotes" keep blanks in one. */
static int split_tail(char* words, u32* starts, int max) {
    const u8* tail = dos_command_tail();
    u32 n = tail[0] > 126 ? 126 : tail[0];
    int count = 0;
    u32 w = 0;
    for (u32 i = 1; i <= n && count < max;) {
        while (i <= n && (tail[i] == ' ' || tail[i] == '\t')) i++;
        if (i > n || tail[i] == '\r') break;
        starts[count++] = w;
        int quoted = 0;
        while (i <= n && tail[i] != '\r' && (quoted || (tail[i] != ' ' && tail[i] != '\t'))) {
            if (tail[i] == '"')
                quoted = !quoted;
            else
                words[w++] = (char)tail[i];
            i++;
        }
        words[w++] = 0;
    }
    return count;
}

u32 build_stack(const struct loaded* l, u32 top) {
    static KBSS char words[256];
    static KBSS u32 starts[64], argv[65], envp[128];
    static KBSS u32 v[64 + 128 + 40];
    u32 sp = top;
    u32 cpuid_edx, a, b, c;
    __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(cpuid_edx) : "a"(1));
    u32 rnd[4];
    for (int i = 0; i < 4; i++) {
        u32 lo, hi;
        __asm__ volatile("rdtsc" : "=a"(lo), "=d"(hi));
        rnd[i] = lo * 2654435761u ^ hi ^ (u32)i * 40503u;
    }
    u32 phdr = l->phdr;
    if (!phdr) { /* the header table in no loaded segment: a copy here */
        sp = push_bytes(sp, ph, l->phnum * sizeof ph[0]) & ~3u;
        phdr = sp;
    }
    sp = push_bytes(sp, "i586", 5);
    u32 platform = sp;
    sp = push_bytes(sp, rnd, sizeof rnd);
    u32 random = sp;
    sp = push_bytes(sp, self_path, strlen(self_path) + 1);
    u32 execfn = sp;
    int argc = 0;
    argv[argc++] = execfn;
    int words_n = split_tail(words, starts, 64);
    for (int i = 0; i < words_n; i++) {
        sp = push_bytes(sp, words + starts[i], strlen(words + starts[i]) + 1);
        argv[argc++] = sp;
    }
    int envc = 0;
    const char* env = dos_environment();
    while (*env && envc < 127) {
        u32 n = strlen(env) + 1;
        sp = push_bytes(sp, env, n);
        envp[envc++] = sp;
        env += n;
    }
    int n = 0;
    v[n++] = (u32)argc;
    for (int i = 0; i < argc; i++) v[n++] = argv[i];
    v[n++] = 0;
    for (int i = 0; i < envc; i++) v[n++] = envp[i];
    v[n++] = 0;
    const u32 aux[][2] = {{3, phdr},      {4, 32},         {5, l->phnum}, {6, 4096},
                          {9, l->entry},  {16, cpuid_edx}, {17, 100},     {25, random},
                          {15, platform}, {31, execfn},    {11, 0},       {12, 0},
                          {13, 0},        {14, 0},         {23, 0},       {0, 0}};
    for (u32 i = 0; i < sizeof aux / sizeof aux[0]; i++) {
        v[n++] = aux[i][0];
        v[n++] = aux[i][1];
    }
    sp = (sp - (u32)n * 4) & ~15u;
    memcpy(uptr(sp), v, (u32)n * 4);
    return sp;
}

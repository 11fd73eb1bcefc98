/* SPDX-License-Identifier: MIT
 * orvstub's kernel: what the files share. The kernel runs in protected mode
 * at ring 0 with segments based at the image (K), so a kernel pointer is an
 * offset into the image; the program's addresses are offsets from its own
 * base P (program segments), low memory's from 0. Interrupts are off in the
 * kernel; only real-mode calls run with them on. */
#ifndef ORVSTUB_KERNEL_H
#define ORVSTUB_KERNEL_H
#include <stddef.h>
#include <stdint.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int32_t s32;
typedef int64_t s64;

/* Kernel-only memory past the first 64 KiB of the image (stub.ld). */
#define KBSS __attribute__((section(".kbss")))

/* What an interrupt entry leaves on the kernel stack (entry.S). */
struct frame {
    u32 edi, esi, ebp, esp_kernel, ebx, edx, ecx, eax;
    u32 gs, fs, es, ds;
    u32 vec, err;
    u32 eip, cs, eflags, esp, ss; /* esp and ss only from ring 3 */
};

/* Registers of a real-mode call (layout known to switch.S). */
struct rmregs {
    u32 eax, ebx, ecx, edx, esi, edi, ebp;
    u16 flags, ds, es, pad;
};

/* switch.S / entry.S / real16.S */
extern u8 gdt[], idt[], tss[], isr_stubs[];
extern u32 kbase;
extern u16 rm_seg, psp_seg;
extern struct rmregs rm_regs;
extern u8 rm_kind, rm_int_no, break_hit, rm_paging_seen;
extern u16 rm_far_target[2];
extern u8 irq_reflect16[], ctrl_c16[], crit_err16[];
extern char kstack_top[];
void rm_switch(void);
void enter_frame(struct frame* f) __attribute__((noreturn));

/* rmcall.c: real-mode interrupts and far calls; DS and ES default to the
 * image's segment, where the transfer buffer lies. */
struct rmregs rm_new(void);
void rm_int(u8 vec, struct rmregs* r);
void rm_far_call(u16 seg, u16 off, struct rmregs* r);
/* int 21h with AX = ax; returns AX, or -(DOS error) when carry is set. */
int dos_call(struct rmregs* r);
#define XFER_SIZE 16384u
extern u8 xfer[XFER_SIZE];
static inline u16 xfer_off(void) {
    return (u16)(u32)xfer;
}

/* Low memory and the program's memory, seen from the kernel. */
static inline void* phys_ptr(u32 p) {
    return (void*)(p - kbase);
}
extern u32 user_delta; /* kernel pointer = program address + user_delta */
/* The DOS environment block (the segment at PSP:2Ch) and the command tail. */
static inline const char* dos_environment(void) {
    u16 seg = *(const u16*)phys_ptr((u32)psp_seg * 16 + 0x2c);
    return phys_ptr((u32)seg * 16);
}
static inline const u8* dos_command_tail(void) {
    return phys_ptr((u32)psp_seg * 16 + 0x80);
}
static inline void* uptr(u32 a) {
    return (void*)(a + user_delta);
}
/* True when [a, a + n) lies in the program's memory: pages the program may
 * touch, once paging is on (paging.c). */
int user_range_ok(u32 a, u32 n);

/* libc.c */
void* memcpy(void* d, const void* s, size_t n);
void* memmove(void* d, const void* s, size_t n);
void* memset(void* d, int c, size_t n);
int memcmp(const void* a, const void* b, size_t n);
size_t strlen(const char* s);
int strncmp(const char* a, const char* b, size_t n);

/* say.c: the extender's own lines on standard error (raw, CRLF given). */
void say(const char* s);
void say_hex(u32 v);
void say_dec(u32 v);

/* Ports. */
static inline void outb(u16 port, u8 v) {
    __asm__ volatile("outb %0, %1" ::"a"(v), "Nd"(port));
}
static inline u8 inb(u16 port) {
    u8 v;
    __asm__ volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

/* main.c: the one way out. Puts back what the extender changed and ends with
 * errorlevel status & 255. */
void extender_exit(int status) __attribute__((noreturn));
/* The value of NAME=value in the DOS environment, or NULL. */
const char* dos_getenv(const char* key);
/* One line "orvstub: WHAT" (plus detail when not NULL), then errorlevel 125. */
void refuse(const char* what, const char* detail) __attribute__((noreturn));
#define EXIT_EXTENDER 125
#define EXIT_FAULT 124

/* memory.c */
struct memory {
    u32 base, size; /* physical, extended memory held for the program */
    u32 tables;     /* bytes of page tables right after it, in the same block */
};
extern struct memory program_memory;
/* Takes at least `minimum` bytes of extended memory (the largest XMS block,
 * else the BIOS's), refusing with a line when there is less; then A20 on. */
void memory_take(u32 minimum);
/* Unlocks and frees the XMS block, if any. */
void memory_release(void);
/* A20 on, through XMS, the BIOS or port 0x92, refusing when none works. */
void a20_enable(void);
/* A20 as it was before a20_enable. */
void a20_restore(void);

/* irq.c */
/* The IDT: an interrupt gate for every vector, int 0x80 open to ring 3. */
void idt_setup(void);
/* Hooks the real-mode vectors (relocated IRQs, Ctrl-C, Ctrl-Break, critical
 * errors) and moves the master interrupt controller to 0x50. */
void irq_setup(void);
/* Undoes irq_setup. */
void irq_restore(void);
/* Runs a hardware interrupt's real-mode handler; 0 when vec is none. */
int irq_reflect(u32 vec);

/* loader.c */
struct loaded {
    u32 entry, phdr, phnum, lowest, end; /* program addresses */
};
/* Loads the program appended to the stub into the memory it takes. */
void load_program(struct loaded* out);
/* The initial stack below `top`: argc, argv, envp, auxv; returns its esp. */
u32 build_stack(const struct loaded* l, u32 top);
/* Sets a GDT descriptor's base. */
void set_descriptor_base(u8* d, u32 base);

/* console.c: handles in text mode (standard input, output and error). */
/* Standard input, output and error text, every other handle binary. */
void text_init(void);
/* Writes n bytes with LF as CR LF; the bytes taken, or -(DOS error). */
int text_write(int fd, const u8* buf, u32 n);
/* Reads with CR LF as LF and Ctrl-Z as the end; from the console a line. */
int text_read(int fd, u8* buf, u32 n);
int handle_is_text(int fd);
void handle_set_text(int fd, int on);
/* A line from the keyboard; 0 at Ctrl-Z, -EINTR after Ctrl-C. */
int console_read_line(u8* buf, u32 n);
/* DOS write and read through the transfer buffer, bytes as they are. */
int dos_write_raw(int h, const u8* buf, u32 n);
int dos_read_raw(int h, u8* buf, u32 n);
/* DOS's device information word of a handle (int 21h AX=4400h). */
u16 dos_device_info(int h, int* ok);

/* clock.c */
/* Timer channel 0 to mode 2, and the real-time clock's origin from DOS. */
void clock_init(void);
/* The timer back to the BIOS's square wave. */
void clock_restore(void);
u64 clock_pit_units(void);     /* 1,193,180 Hz since the extender started */
s64 clock_realtime_base(void); /* seconds since 1970 at the start */

/* signal.c */
/* Before a return to ring 3: the next deliverable signal's handler entered
 * through f (or its default action); 1 when a handler was entered. */
int signal_pending_deliver(struct frame* f);
void signal_raise(int sig);
/* The signal calls; 1 served, 2 sigreturn (f is the interrupted frame), 0
 * not one of them. */
int signal_sys(struct frame* f, u32 nr, u32* ret);
/* True when a pending SIGINT should end a waiting read with EINTR. */
int signal_would_interrupt(void);
/* True when the signal delivered next restarts the call it interrupted. */
int signal_restarts(void);

/* paging.c */
/* Bytes of page tables for an extended memory block at base: a directory
 * and a table for each 4 MiB the block and low memory touch. */
u32 paging_table_bytes(u32 base, u32 size);
struct paging_layout {
    u32 image_start, image_end, stack_start, stack_end; /* program addresses */
};
/* Builds the tables after program_memory (image and stack present for the
 * program, low memory and the tables for the kernel only, or low memory for
 * the program too when low_memory_user) and turns paging on. */
void paging_enable(const struct paging_layout* l, int low_memory_user);
/* Paging off and CR3 as it was; before the way out gives the block back. */
void paging_disable(void);
/* Program pages [start, end) (page-aligned) present for the program, or not. */
void paging_user(u32 start, u32 end, int on);
/* The program address of a linear one (the page fault's CR2). */
u32 paging_user_address(u32 linear);
extern u32 paging_cr3;

/* fault.c: a processor exception: one line, then errorlevel 124. */
void fault(struct frame* f) __attribute__((noreturn));

/* syscall.c */
/* One int 0x80 from the program, its result in f->eax. */
void syscall_entry(struct frame* f);
#define SYSCALL_COUNTED 450
extern u32 syscall_counts[SYSCALL_COUNTED];
/* The groups: each serves its calls (result in *ret) and returns 1, else 0. */
int sys_file(u32 nr, struct frame* f, u32* ret);
int sys_mem(u32 nr, struct frame* f, u32* ret);
int sys_time(u32 nr, struct frame* f, u32* ret);
int sys_proc(u32 nr, struct frame* f, u32* ret);
/* The heap: brk from brk_start, mmap between it and mmap_high. */
void sys_mem_init(u32 brk_start, u32 mmap_low, u32 mmap_high);
/* SIGALRM when the interval timer has run out. */
void alarm_check(void);

/* Linux error numbers the calls answer. */
#define EPERM 1
#define ENOENT 2
#define EINTR 4
#define EIO 5
#define EBADF 9
#define ENOMEM 12
#define EACCES 13
#define EFAULT 14
#define EEXIST 17
#define ENOTDIR 20
#define EISDIR 21
#define EINVAL 22
#define EMFILE 24
#define ENOTTY 25
#define ENOSPC 28
#define ESPIPE 29
#define ENAMETOOLONG 36
#define ENOSYS 38
#define ENOTEMPTY 39
#endif

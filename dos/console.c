/* SPDX-License-Identifier: MIT
 * Text as DOS programs keep it. Standard output and standard error are
 * text: every LF goes out as CR LF, on the console and redirected alike.
 * Standard input is text: CR LF comes in as one LF, and Ctrl-Z ends it.
 * Files the program opens are binary: its bytes as they are, as on Linux.
 * From the console, a line is read through the BIOS keyboard, so that
 * Ctrl-C and Ctrl-Break end a waiting read the way a signal does on Linux. */
#include "kernel.h"

#define MAX_HANDLES 256
static u8 text_mode[MAX_HANDLES];
static u8 pending_cr[MAX_HANDLES]; /* a CR at the end of the last chunk read */
static u8 saw_eof[MAX_HANDLES];

void text_init(void) {
    text_mode[0] = text_mode[1] = text_mode[2] = 1;
}
int handle_is_text(int fd) {
    return fd >= 0 && fd < MAX_HANDLES && text_mode[fd];
}
void handle_set_text(int fd, int on) {
    if (fd >= 0 && fd < MAX_HANDLES) {
        text_mode[fd] = (u8)on;
        pending_cr[fd] = saw_eof[fd] = 0;
    }
}

/* DOS's read (AX 3F00h) or write (4000h) of n bytes between handle h and
 * xfer: the count done, or a negative errno. */
static int dos_xfer_call(u32 ax, int h, u32 n) {
    struct rmregs r = rm_new();
    r.eax = ax;
    r.ebx = (u32)h;
    r.ecx = n;
    r.edx = xfer_off();
    return dos_call(&r);
}

int dos_write_raw(int h, const u8* buf, u32 n) {
    u32 done = 0;
    while (done < n) {
        u32 k = n - done > XFER_SIZE ? XFER_SIZE : n - done;
        if (buf != xfer) memcpy(xfer, buf + done, k);
        int w = dos_xfer_call(0x4000, h, k);
        if (w < 0) return done ? (int)done : w;
        done += (u32)w;
        if ((u32)w < k) break;
    }
    return (int)done;
}

/* One DOS read into xfer. */
int dos_read_raw(int h, u8* buf, u32 n) {
    if (n > XFER_SIZE) n = XFER_SIZE;
    int got = dos_xfer_call(0x3f00, h, n);
    if (got > 0 && buf != xfer) memcpy(buf, xfer, (u32)got);
    return got;
}

u16 dos_device_info(int h, int* ok) {
    struct rmregs r = rm_new();
    r.eax = 0x4400;
    r.ebx = (u32)h;
    *ok = dos_call(&r) >= 0;
    return (u16)r.edx;
}

/* Returns the program's bytes taken, or -(DOS error) when none were. */
int text_write(int fd, const u8* buf, u32 n) {
    static KBSS u8 out[4096 + 2];
    u32 taken = 0;
    while (taken < n) {
        u32 o = 0, start = taken;
        while (taken < n && o < 4096) {
            if (buf[taken] == '\n') out[o++] = '\r';
            out[o++] = buf[taken++];
        }
        int w = dos_write_raw(fd, out, o);
        if (w < 0) return start ? (int)start : w;
        if ((u32)w < o) return start ? (int)start : -ENOSPC;
    }
    return (int)taken;
}

static void echo(u8 c) {
    struct rmregs r = rm_new();
    r.eax = 0x0e00 | c;
    r.ebx = 0x0007;
    rm_int(0x10, &r);
}

static void echo_s(const char* s) {
    while (*s) echo((u8)*s++);
}

static u8 line[258];
static u32 line_len, line_pos;

/* A line from the keyboard with the editing DOS gives (backspace), echoed
 * on the screen even when output is redirected, as DOS's own line input is.
 * Returns bytes, 0 at Ctrl-Z, or -EINTR after Ctrl-C / Ctrl-Break. */
int console_read_line(u8* buf, u32 n) {
    if (line_pos == line_len) {
        line_len = line_pos = 0;
        for (;;) {
            struct rmregs r = rm_new();
            r.eax = 0x0000;
            rm_int(0x16, &r);
            u8 c = (u8)r.eax;
            if (break_hit || (r.eax & 0xffff) == 0 || c == 3) {
                break_hit = 0;
                echo_s("^C\r\n");
                line_len = 0;
                signal_raise(2);
                if (signal_would_interrupt()) return -EINTR;
                continue;
            }
            if (c == '\r') {
                echo_s("\r\n");
                line[line_len++] = '\n';
                break;
            }
            if (c == 0x1a && line_len == 0) {
                echo_s("^Z\r\n");
                return 0;
            }
            if (c == 8) {
                if (line_len) {
                    line_len--;
                    echo_s("\b \b");
                }
                continue;
            }
            if (c == 0 || c == 0xe0 || c == 0x1b) continue; /* function keys, Esc */
            if (line_len < sizeof line - 2) {
                line[line_len++] = c;
                echo(c);
            }
        }
    }
    u32 k = line_len - line_pos < n ? line_len - line_pos : n;
    memcpy(buf, line + line_pos, k);
    line_pos += k;
    return (int)k;
}

int text_read(int fd, u8* buf, u32 n) {
    int ok;
    u16 info = dos_device_info(fd, &ok);
    if (ok && (info & 0x81) == 0x81) return console_read_line(buf, n);
    if (saw_eof[fd]) return 0;
    for (;;) {
        u32 want = n > XFER_SIZE ? XFER_SIZE : n;
        u32 o = 0;
        u8* src = xfer;
        int got;
        if (pending_cr[fd]) {
            /* Read one byte less so that the held CR still fits. */
            if (want > 1) want--;
        }
        got = dos_read_raw(fd, xfer, want);
        if (got < 0) return got;
        if (got == 0) {
            if (pending_cr[fd]) {
                pending_cr[fd] = 0;
                buf[0] = '\r';
                return 1;
            }
            return 0;
        }
        if (pending_cr[fd]) {
            pending_cr[fd] = 0;
            if (src[0] != '\n') buf[o++] = '\r';
        }
        for (int i = 0; i < got; i++) {
            u8 c = src[i];
            if (c == 0x1a) {
                saw_eof[fd] = 1;
                return (int)o;
            }
            if (c == '\r') {
                if (i + 1 == got) {
                    pending_cr[fd] = 1;
                    continue;
                }
                if (src[i + 1] == '\n') continue;
            }
            buf[o++] = c;
        }
        if (o) return (int)o;
    }
}

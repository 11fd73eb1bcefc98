/* SPDX-License-Identifier: MIT
 * Files and handles: the Linux calls on DOS handles. A program's descriptor
 * is its DOS handle. Paths take either slash. */
#include "kernel.h"

#define O_ACCMODE 3
#define O_CREAT 0x40
#define O_EXCL 0x80
#define O_TRUNC 0x200
#define O_APPEND 0x400
#define AT_FDCWD ((u32)-100)

static u8 append_mode[256];
/* O_ACCMODE as opened; handles the program did not open (the console, what
 * DOS passed on) are taken as read-write. */
static u8 open_mode[256] = {[0 ... 255] = 2};

static int dos_errno(int e) {
    switch (-e) {
        case 2:
        case 3:
        case 0x0f:
        case 0x12:
            return -ENOENT;
        case 4:
            return -EMFILE;
        case 0x10:
            return -16; /* EBUSY: the current folder */
        case 5:
        case 0x20:
        case 0x21:
            return -EACCES;
        case 6:
            return -EBADF;
        case 8:
            return -ENOMEM;
        case 0x11:
            return -18; /* EXDEV */
        case 0x50:
            return -EEXIST;
        case 0x13:
            return -30; /* EROFS: write-protected */
        default:
            return -EIO;
    }
}

/* The path into xfer + at, as DOS takes it; 0 or -errno. */
static int path_in(u32 user, u32 at) {
    for (u32 i = 0;; i++) {
        if (i >= 128) return -ENAMETOOLONG;
        if (!user_range_ok(user + i, 1)) return -EFAULT;
        u8 c = *(u8*)uptr(user + i);
        xfer[at + i] = c == '/' ? '\\' : c;
        if (!c) return i ? 0 : -ENOENT;
    }
}

static int simple(u32 ax, u32 bx, u32 cx, u32 dx, struct rmregs* out) {
    struct rmregs r = rm_new();
    r.eax = ax, r.ebx = bx, r.ecx = cx, r.edx = dx;
    int v = dos_call(&r);
    if (out) *out = r;
    return v < 0 ? dos_errno(v) : v;
}

static int sys_open(u32 path, u32 flags) {
    int e = path_in(path, 0);
    if (e) return e;
    struct rmregs r;
    int attr = simple(0x4300, 0, 0, xfer_off(), &r);
    int exists = attr >= 0;
    if (exists && (r.ecx & 0x10) && (flags & O_ACCMODE)) return -EISDIR;
    if (exists && (flags & O_CREAT) && (flags & O_EXCL)) return -EEXIST;
    int h;
    if ((!exists && (flags & O_CREAT)) || (exists && (flags & O_TRUNC) && (flags & O_ACCMODE)))
        h = simple(0x3c00, 0, 0, xfer_off(), 0);
    else
        h = simple(0x3d00 | (flags & O_ACCMODE), 0, 0, xfer_off(), 0);
    if (h < 0) return h;
    handle_set_text(h, 0);
    if (h < 256) {
        append_mode[h] = (flags & O_APPEND) != 0;
        open_mode[h] = (u8)(flags & O_ACCMODE);
    }
    return h;
}

static int sys_read(u32 fd, u32 buf, u32 n) {
    if (n == 0) return 0;
    if (!user_range_ok(buf, n)) return -EFAULT;
    if (handle_is_text((int)fd)) {
        int got = text_read((int)fd, uptr(buf), n);
        return got < 0 && got != -EINTR ? dos_errno(got) : got;
    }
    u32 done = 0;
    while (done < n) {
        u32 k = n - done > XFER_SIZE ? XFER_SIZE : n - done;
        int got = dos_read_raw((int)fd, (u8*)uptr(buf) + done, k);
        if (got < 0) return done ? (int)done : dos_errno(got);
        done += (u32)got;
        if ((u32)got < k) break;
    }
    return (int)done;
}

static int sys_write(u32 fd, u32 buf, u32 n) {
    if (n == 0) return 0;
    if (!user_range_ok(buf, n)) return -EFAULT;
    if (fd < 256 && open_mode[fd] == 0) return -EBADF; /* opened O_RDONLY, as Linux says */
    if (fd < 256 && append_mode[fd]) simple(0x4202, fd, 0, 0, 0);
    int w = handle_is_text((int)fd) ? text_write((int)fd, uptr(buf), n)
                                    : dos_write_raw((int)fd, uptr(buf), n);
    if (w < 0) return w == -ENOSPC ? w : dos_errno(w);
    if (w == 0) return -ENOSPC;
    return w;
}

static int sys_iov(u32 fd, u32 iov, u32 cnt, int writing) {
    if (cnt > 1024 || !user_range_ok(iov, cnt * 8)) return -EFAULT;
    const u32* v = uptr(iov);
    int total = 0;
    for (u32 i = 0; i < cnt; i++) {
        if (!v[2 * i + 1]) continue;
        int r =
            writing ? sys_write(fd, v[2 * i], v[2 * i + 1]) : sys_read(fd, v[2 * i], v[2 * i + 1]);
        if (r < 0) return total ? total : r;
        total += r;
        if ((u32)r < v[2 * i + 1]) break;
    }
    return total;
}

static int is_device(u32 fd) {
    int ok;
    u16 info = dos_device_info((int)fd, &ok);
    return ok ? (info & 0x80) != 0 : -1;
}

static int seek(u32 fd, s32 off, u32 whence, u32* pos) {
    if (whence > 2) return -EINVAL;
    int dev = is_device(fd);
    if (dev < 0) return -EBADF;
    if (dev) return -ESPIPE;
    struct rmregs r;
    int e = simple(0x4200 | whence, fd, (u32)off >> 16, (u32)off & 0xffff, &r);
    if (e < 0) return e;
    *pos = (r.edx & 0xffff) << 16 | (r.eax & 0xffff);
    return 0;
}

static int sys_rename(u32 from, u32 to) {
    int e = path_in(from, 0);
    if (!e) e = path_in(to, 256);
    if (e) return e;
    struct rmregs r = rm_new();
    r.eax = 0x4300;
    r.edx = xfer_off();
    if (dos_call(&r) < 0) return -ENOENT;
    /* DOS will not rename onto an existing file; Linux replaces it. */
    r = rm_new();
    r.eax = 0x4300;
    r.edx = xfer_off() + 256;
    if (dos_call(&r) >= 0 && !(r.ecx & 0x10)) simple(0x4100, 0, 0, xfer_off() + 256u, 0);
    r = rm_new();
    r.eax = 0x5600;
    r.edx = xfer_off();
    r.edi = xfer_off() + 256u;
    int v = dos_call(&r);
    return v < 0 ? dos_errno(v) : 0;
}

/* struct stat64 of Linux i386 */
static int fill_stat(u32 buf, u32 mode, u32 size) {
    if (!user_range_ok(buf, 96)) return -EFAULT;
    u8* s = uptr(buf);
    memset(s, 0, 96);
    *(u32*)(s + 16) = mode;
    *(u32*)(s + 20) = 1;
    *(u32*)(s + 44) = size;
    *(u32*)(s + 52) = 512;
    *(u32*)(s + 56) = (size + 511) / 512;
    return 0;
}

static int sys_fstat(u32 fd, u32 buf) {
    int dev = is_device(fd);
    if (dev < 0) return -EBADF;
    if (dev) return fill_stat(buf, 0020666, 0);
    u32 here, end;
    int e = seek(fd, 0, 1, &here);
    if (!e) e = seek(fd, 0, 2, &end);
    if (e) return e;
    seek(fd, (s32)here, 0, &here);
    return fill_stat(buf, 0100644, end);
}

static int sys_stat(u32 path, u32 buf) {
    int e = path_in(path, 0);
    if (e) return e;
    struct rmregs r;
    e = simple(0x4300, 0, 0, xfer_off(), &r);
    if (e < 0) return e;
    if (r.ecx & 0x10) return fill_stat(buf, 0040755, 0);
    int h = simple(0x3d00, 0, 0, xfer_off(), 0);
    if (h < 0) return fill_stat(buf, 0020666, 0); /* a device name */
    e = sys_fstat((u32)h, buf);
    simple(0x3e00, (u32)h, 0, 0, 0);
    return e;
}

static void dup_modes(int from, int to) {
    if (from < 0 || from >= 256 || to < 0 || to >= 256) return;
    handle_set_text(to, handle_is_text(from));
    append_mode[to] = append_mode[from];
    open_mode[to] = open_mode[from];
}

/* DOS handles have no close-on-exec (nothing is executed) and the only file
 * status flag kept is O_APPEND. */
static int sys_fcntl(u32 fd, u32 cmd, u32 arg) {
    int ok;
    dos_device_info((int)fd, &ok);
    if (!ok || fd >= 256) return -EBADF;
    switch (cmd) {
        case 0:
        case 1030: { /* F_DUPFD, F_DUPFD_CLOEXEC */
            int h = simple(0x4500, fd, 0, 0, 0);
            if (h >= 0 && (u32)h < arg) {
                /* DOS gives the lowest free handle: force one at arg or above. */
                simple(0x3e00, (u32)h, 0, 0, 0);
                for (h = (int)arg; h < 256; h++) {
                    int free_ok;
                    dos_device_info(h, &free_ok);
                    if (!free_ok) break;
                }
                if (h >= 256) return -EMFILE;
                h = simple(0x4600, fd, (u32)h, 0, 0) < 0 ? -EMFILE : h;
            }
            if (h >= 0) dup_modes((int)fd, h);
            return h;
        }
        case 1:
        case 2:
            return 0; /* F_GETFD, F_SETFD */
        case 3:
            return open_mode[fd] | (append_mode[fd] ? O_APPEND : 0); /* F_GETFL */
        case 4:
            append_mode[fd] = (arg & O_APPEND) != 0;
            return 0; /* F_SETFL */
        default:
            return -EINVAL;
    }
}

static int sys_getcwd(u32 buf, u32 size) {
    struct rmregs r = rm_new();
    r.eax = 0x4700;
    r.edx = 0; /* the current drive */
    r.esi = xfer_off() + 3u;
    int e = dos_call(&r);
    if (e < 0) return dos_errno(e);
    xfer[2] = '/';
    for (u8* c = xfer + 3; *c; c++)
        if (*c == '\\') *c = '/';
    const char* path = (const char*)xfer + 2;
    u32 n = strlen(path) + 1;
    if (n > size) return -34; /* ERANGE */
    if (!user_range_ok(buf, n)) return -EFAULT;
    memcpy(uptr(buf), path, n);
    return (int)n;
}

static int sys_ioctl(u32 fd, u32 req, u32 arg) {
    int ok;
    u16 info = dos_device_info((int)fd, &ok);
    if (!ok) return -EBADF;
    int console = (info & 0x80) && (info & 0x03);
    switch (req) {
        case 0x5401: /* TCGETS: the console is a terminal, nothing else */
            if (!console) return -ENOTTY;
            if (!user_range_ok(arg, 60)) return -EFAULT;
            memset(uptr(arg), 0, 60);
            ((u32*)uptr(arg))[0] = 0x100;  /* ICRNL */
            ((u32*)uptr(arg))[1] = 0x5;    /* OPOST | ONLCR */
            ((u32*)uptr(arg))[2] = 0xbf;   /* CS8 | CREAD | B38400 */
            ((u32*)uptr(arg))[3] = 0x8a3b; /* ISIG ICANON ECHO ECHOE ECHOK IEXTEN */
            return 0;
        case 0x5402:
        case 0x5403:
        case 0x5404: /* TCSETS*: taken, changes nothing */
            return console ? 0 : -ENOTTY;
        case 0x5413: { /* TIOCGWINSZ from the BIOS data area */
            if (!console) return -ENOTTY;
            if (!user_range_ok(arg, 8)) return -EFAULT;
            u16 cols = *(u16*)phys_ptr(0x44a);
            u8 rows = *(u8*)phys_ptr(0x484);
            u16* w = uptr(arg);
            w[0] = rows ? (u16)(rows + 1) : 25;
            w[1] = cols ? cols : 80;
            w[2] = w[3] = 0;
            return 0;
        }
        default:
            return -ENOTTY;
    }
}

int sys_file(u32 nr, struct frame* f, u32* ret) {
    u32 a = f->ebx, b = f->ecx, c = f->edx, d = f->esi, e = f->edi;
    int r;
    switch (nr) {
        case 3:
            r = sys_read(a, b, c);
            break;
        case 4:
            r = sys_write(a, b, c);
            break;
        case 145:
            r = sys_iov(a, b, c, 0);
            break;
        case 146:
            r = sys_iov(a, b, c, 1);
            break;
        case 5:
            r = sys_open(a, b);
            break;
        case 295:
            r = a == AT_FDCWD ? sys_open(b, c) : -EBADF;
            break; /* openat */
        case 6:
            r = simple(0x3e00, a, 0, 0, 0);
            if (r >= 0) {
                r = 0;
                handle_set_text((int)a, 0);
            }
            break;
        case 19: {
            u32 pos;
            r = seek(a, (s32)b, c, &pos);
            if (!r) r = (int)pos;
            break;
        }
        case 140: { /* _llseek(fd, high, low, result, whence) */
            u32 pos;
            s64 off = (s64)((u64)b << 32 | c);
            if (off != (s32)off) {
                r = -EINVAL;
                break;
            }
            if (!user_range_ok(d, 8)) {
                r = -EFAULT;
                break;
            }
            r = seek(a, (s32)off, e, &pos);
            if (!r) {
                ((u32*)uptr(d))[0] = pos;
                ((u32*)uptr(d))[1] = 0;
            }
            break;
        }
        case 10:
            r = path_in(a, 0);
            if (!r) r = simple(0x4100, 0, 0, xfer_off(), 0);
            if (r > 0) r = 0;
            break;
        case 301:
            r = a != AT_FDCWD ? -EBADF : path_in(b, 0); /* unlinkat */
            if (!r) r = simple(c & 0x200 ? 0x3a00 : 0x4100, 0, 0, xfer_off(), 0);
            if (r > 0) r = 0;
            break;
        case 38:
            r = sys_rename(a, b);
            break;
        case 302:
            r = (a == AT_FDCWD && c == AT_FDCWD) ? sys_rename(b, d) : -EBADF;
            break;
        case 54:
            r = sys_ioctl(a, b, c);
            break;
        case 197:
            r = sys_fstat(a, b);
            break;
        case 195:
        case 196:
            r = sys_stat(a, b);
            break;
        case 300:
            r = (a == AT_FDCWD)            ? sys_stat(b, c)
                : (b == 0 || (d & 0x1000)) ? sys_fstat(a, c)
                                           : -EBADF;
            break;
        case 383:
            r = -ENOSYS;
            break; /* statx: musl goes on to fstatat64 */
        case 41:   /* dup */
            r = simple(0x4500, a, 0, 0, 0);
            if (r >= 0) dup_modes((int)a, r);
            break;
        case 63: /* dup2 */
            r = simple(0x4600, a, b, 0, 0);
            if (r >= 0) {
                r = (int)b;
                dup_modes((int)a, r);
            }
            break;
        case 55:
        case 221: /* fcntl, fcntl64 */
            r = sys_fcntl(a, b, c);
            break;
        case 118:
        case 148:
            r = simple(0x6800, a, 0, 0, 0);
            if (r > 0) r = 0;
            break; /* fsync, fdatasync */
        case 33:
            r = path_in(a, 0);
            if (!r) r = simple(0x4300, 0, 0, xfer_off(), 0);
            if (r > 0) r = 0;
            break; /* access */
        case 12:   /* chdir */
        case 39:   /* mkdir */
        case 40:   /* rmdir */
            r = path_in(a, 0);
            if (!r) r = simple(nr == 12 ? 0x3b00 : nr == 39 ? 0x3900 : 0x3a00, 0, 0, xfer_off(), 0);
            /* DOS denies making a folder whose name is taken; programs test
             * for EEXIST there (make the folder unless it is already made) */
            if (nr == 39 && r == -EACCES && simple(0x4300, 0, 0, xfer_off(), 0) >= 0) r = -EEXIST;
            if (r > 0) r = 0;
            break;
        case 183: /* getcwd: the current drive's folder, from "/" (the C library
                   * takes nothing else) */
            r = sys_getcwd(a, b);
            break;
        default:
            return 0;
    }
    *ret = (u32)r;
    return 1;
}

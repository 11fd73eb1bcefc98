/* SPDX-License-Identifier: MIT
 * The process: its end, its thread pointer, who it is, and its port rights
 * (IOPL 3 gives it every port, so ioperm and iopl are granted as asked). */
#include "kernel.h"
#include "selectors.h"

static void put_field(u8* at, const char* s) {
    u32 n = strlen(s);
    memcpy(at, s, n + 1);
}

int sys_proc(u32 nr, struct frame* f, u32* ret) {
    u32 a = f->ebx;
    int r;
    switch (nr) {
        case 1:
        case 252: /* exit, exit_group */
            extender_exit((int)a);
        case 243: { /* set_thread_area: the one TLS descriptor, entry 7 */
            if (!user_range_ok(a, 16)) {
                r = -EFAULT;
                break;
            }
            u32* u = uptr(a);
            if (u[0] != (u32)-1 && u[0] != GDT_TLS_ENTRY) {
                r = -EINVAL;
                break;
            }
            u[0] = GDT_TLS_ENTRY;
            set_descriptor_base(gdt + SEL_TLS, u[1] + user_delta + kbase);
            r = 0;
            break;
        }
        case 258:
            r = 1;
            break; /* set_tid_address: the one thread is 1 */
        case 20:
        case 224:
            r = 1;
            break; /* getpid, gettid */
        case 64:
            r = 0;
            break; /* getppid */
        case 24:
        case 47:
        case 49:
        case 50: /* getuid, getgid, geteuid, getegid */
        case 199:
        case 200:
        case 201:
        case 202:
            r = 0;
            break;
        case 101:
        case 110:
            r = 0;
            break;  /* ioperm, iopl: IOPL 3 already */
        case 122: { /* uname */
            if (!user_range_ok(a, 390)) {
                r = -EFAULT;
                break;
            }
            u8* u = uptr(a);
            memset(u, 0, 390);
            put_field(u, "DOS");
            put_field(u + 65, "board");
            put_field(u + 130, "orvstub");
            put_field(u + 195, "1");
            put_field(u + 260, "i586");
            r = 0;
            break;
        }
        case 191:
        case 76: { /* ugetrlimit, getrlimit: no limits */
            if (!user_range_ok(f->ecx, 8)) {
                r = -EFAULT;
                break;
            }
            u32* l = uptr(f->ecx);
            l[0] = l[1] = 0xffffffffu;
            r = 0;
            break;
        }
        case 158:
            r = 0;
            break; /* sched_yield */
        default:
            return 0;
    }
    *ret = (u32)r;
    return 1;
}

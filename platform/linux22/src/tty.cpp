// Character-device majors, the tty core (driver registration, tty records, flip buffers,
// hang-up) and a minimal raw line discipline, with the process side of both.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "linux22/kernel.h"
#include "linux22/mm.h"
#include "linux22/proc_fs.h"
#include "linux22/tty.h"
#include "linux22/ttyhost.h"
#include "linux22/uaccess.h"
#include "machine.h"

namespace linux22 {
namespace {

// One claimed major. The fops pointer is borrowed from whoever registered it, and the name has to
// be given again to unregister.
struct CharMajor {
    std::string name;
    file_operations* fops;
};

// What the raw line discipline has received for one tty.
struct DiscState {
    // Bytes wait here from n_tty_receive_buf until tty_read takes them or a flush drops them. The
    // break count survives both.
    std::string input;
    int breaks = 0;
};

// All bookkeeping shared by the functions below. Opening a tty adds its file to files, tty_hangup
// copies those files into hung_up, and release_tty takes a file out of both.
struct TtyLayer {
    std::map<unsigned, CharMajor> majors;
    std::vector<tty_driver*> drivers;
    std::map<tty_struct*, std::vector<file*>> files; // files open on each tty
    std::set<file*> hung_up;
    int saks = 0;
};

TtyLayer& layer() {
    static TtyLayer l;
    return l;
}

// Only the address matters. It marks a major as owned by tty drivers, so char_fops can refuse such
// a major to the plain character-device calls.
file_operations tty_fops_marker{};

// Finds the driver whose major matches and whose minor range holds the device. With minor_start 64
// and num 4, minors 64 to 67 match and 68 does not.
tty_driver* driver_of(kdev_t dev) {
    for (tty_driver* d : layer().drivers) {
        unsigned minor = MINOR(dev);
        if (MAJOR(dev) == static_cast<unsigned>(d->major) &&
            minor >= static_cast<unsigned>(d->minor_start) &&
            minor < static_cast<unsigned>(d->minor_start + d->num))
            return d;
    }
    return nullptr;
}

// Valid from the allocation in tty_open until release_tty deletes it.
DiscState* disc(tty_struct* tty) {
    return static_cast<DiscState*>(tty->disc_data);
}

// Takes one batch from a driver's flip buffer. fp may be null when there are no per-byte flags. A
// byte flagged as a break is counted and still stored as input.
void n_tty_receive_buf(tty_struct* tty, const unsigned char* cp, char* fp, int count) {
    DiscState* d = disc(tty);
    for (int i = 0; i < count; ++i) {
        if (fp && fp[i] == TTY_BREAK) ++d->breaks;
        d->input.push_back(static_cast<char>(cp[i]));
    }
    wake_up_interruptible(&tty->read_wait);
}

void n_tty_flush_buffer(tty_struct* tty) {
    disc(tty)->input.clear();
}

void n_tty_write_wakeup(tty_struct* tty) {
    wake_up_interruptible(&tty->write_wait);
}

// Task-queue routine that hands the filled half of the flip buffer to the line discipline. buf_num
// names the half being filled: with 0, the first half is delivered and filling moves to the
// second, TTY_FLIPBUF_SIZE further on; with 1 it goes the other way.
void flush_to_ldisc(void* data) {
    auto* tty = static_cast<tty_struct*>(data);
    unsigned char* cp;
    char* fp;
    if (tty->flip.buf_num) {
        cp = tty->flip.char_buf + TTY_FLIPBUF_SIZE;
        fp = tty->flip.flag_buf + TTY_FLIPBUF_SIZE;
        tty->flip.buf_num = 0;
        tty->flip.char_buf_ptr = tty->flip.char_buf;
        tty->flip.flag_buf_ptr = tty->flip.flag_buf;
    } else {
        cp = tty->flip.char_buf;
        fp = tty->flip.flag_buf;
        tty->flip.buf_num = 1;
        tty->flip.char_buf_ptr = tty->flip.char_buf + TTY_FLIPBUF_SIZE;
        tty->flip.flag_buf_ptr = tty->flip.flag_buf + TTY_FLIPBUF_SIZE;
    }
    // The count is taken and cleared before delivery, so characters arriving during receive_buf
    // are counted from zero in the other half.
    int count = tty->flip.count;
    tty->flip.count = 0;
    tty->ldisc.receive_buf(tty, cp, fp, count);
}

// Undoes what tty_register_driver added under /proc. The "driver" and "tty" directories go only
// once they are empty, so entries of other drivers keep them alive.
void remove_proc_path(tty_driver* d) {
    proc_dir_entry* ttydir = nullptr;
    for (proc_dir_entry* c = proc_root.subdir; c; c = c->next)
        if (strcmp(c->name, "tty") == 0) ttydir = c;
    if (!ttydir) return;
    proc_dir_entry* drvdir = nullptr;
    for (proc_dir_entry* c = ttydir->subdir; c; c = c->next)
        if (strcmp(c->name, "driver") == 0) drvdir = c;
    if (!drvdir) return;
    remove_proc_entry(d->driver_name, drvdir);
    if (!drvdir->subdir) remove_proc_entry("driver", ttydir);
    if (!ttydir->subdir) remove_proc_entry("tty", nullptr);
}

// Finds or creates a directory, which lets several drivers share "tty/driver".
proc_dir_entry* subdir_of(proc_dir_entry* parent, const char* name) {
    for (proc_dir_entry* c = parent->subdir; c; c = c->next)
        if (strcmp(c->name, name) == 0) return c;
    return create_proc_entry(name, S_IFDIR | 0555, parent);
}

// Drops one reference to a tty; the last one frees it and its settings.
void release_tty(tty_struct* tty, file* filp) {
    // The driver's close runs for every released file, not just the last, and while tty->count
    // still includes this one.
    if (tty->driver.close) tty->driver.close(tty, filp);
    auto& open = layer().files[tty];
    std::erase(open, filp);
    // The file's memory may be used for a later open, which must not start out as hung up.
    layer().hung_up.erase(filp);
    if (--tty->count > 0) return;
    layer().files.erase(tty);
    int idx = MINOR(tty->device) - tty->driver.minor_start;
    // tty->driver is only a copy, so the registered driver is looked up again to reach its tables.
    // It may be gone, for instance after reset_tty, and then there is no slot to clear.
    tty_driver* d = driver_of(tty->device);
    if (d) {
        d->table[idx] = nullptr;
        // Settings do not outlive the last close: the next open starts again from init_termios.
        if (d->termios[idx]) {
            kfree(d->termios[idx]);
            d->termios[idx] = nullptr;
        }
        if (d->refcount) --*d->refcount;
    }
    // A flip still queued would run on freed memory.
    for (task_queue* q : {&tq_timer, &tq_immediate, &tq_scheduler}) {
        // Walks the links rather than the nodes, so a match at the head of a queue is removed like
        // any other. After a removal the link stays put, because it already points at the next
        // node.
        tq_struct** link = q;
        while (*link) {
            if (*link == &tty->flip.tqueue || *link == &tty->tq_hangup) {
                (*link)->sync = 0;
                *link = (*link)->next;
            } else {
                link = &(*link)->next;
            }
        }
    }
    // Must come before kfree, since the pointer to the state is stored in the tty itself.
    delete disc(tty);
    kfree(tty);
}

} // namespace
} // namespace linux22

using linux22::layer;

int register_chrdev(unsigned int major, const char* name, file_operations* fops) {
    // Major 0 is refused; no free number is picked for the caller.
    if (major == 0 || major >= MAX_CHRDEV || !fops) return -EINVAL;
    if (layer().majors.count(major)) return -EBUSY;
    layer().majors[major] = {name ? name : "", fops};
    return 0;
}

// Succeeds only if the name equals the registered one. A null name counts as empty in both calls.
int unregister_chrdev(unsigned int major, const char* name) {
    auto it = layer().majors.find(major);
    if (it == layer().majors.end() || it->second.name != (name ? name : "")) return -EINVAL;
    layer().majors.erase(it);
    return 0;
}

// Registering an installed driver again succeeds and changes nothing. On a failure to claim the
// major, the driver is left out of the list and its flag stays clear.
int tty_register_driver(tty_driver* d) {
    if (!d || d->magic != TTY_DRIVER_MAGIC || !d->table || !d->termios || d->num <= 0)
        return -EINVAL;
    if (d->flags & TTY_DRIVER_INSTALLED) return 0;
    auto& l = layer();
    // Drivers may share a major with different minor ranges. Only the first one claims it, since a
    // second register_chrdev would return -EBUSY.
    bool tty_major = std::any_of(l.drivers.begin(), l.drivers.end(),
                                 [d](tty_driver* o) { return o->major == d->major; });
    if (!tty_major) {
        if (int rc = register_chrdev(static_cast<unsigned>(d->major), d->name,
                                     &linux22::tty_fops_marker))
            return rc;
    }
    d->flags |= TTY_DRIVER_INSTALLED;
    l.drivers.push_back(d);
    if (d->read_proc) {
        proc_dir_entry* dir = linux22::subdir_of(linux22::subdir_of(&proc_root, "tty"), "driver");
        if (proc_dir_entry* e = dir ? create_proc_entry(d->driver_name, 0444, dir) : nullptr) {
            e->read_proc = d->read_proc;
            // proc_read passes data back to the reader, which thereby learns which driver to
            // report on.
            e->data = d;
            d->proc_entry = e;
        }
    }
    return 0;
}

int tty_unregister_driver(tty_driver* d) {
    auto& l = layer();
    auto it = std::find(l.drivers.begin(), l.drivers.end(), d);
    if (it == l.drivers.end()) return -ENOENT;
    // The count rises once per live tty, not per open file, so any open tty blocks the removal.
    if (d->refcount && *d->refcount) return -EBUSY;
    l.drivers.erase(it);
    // Asked after the erase, so d itself does not count. The major is then dropped by number,
    // because it carries the name of whichever driver claimed it first.
    bool tty_major = std::any_of(l.drivers.begin(), l.drivers.end(),
                                 [d](tty_driver* o) { return o->major == d->major; });
    if (!tty_major) l.majors.erase(static_cast<unsigned>(d->major));
    d->flags &= ~TTY_DRIVER_INSTALLED;
    if (d->proc_entry) {
        linux22::remove_proc_path(d);
        d->proc_entry = nullptr;
    }
    return 0;
}

// Marks every file open on the tty as hung up, drops pending data and informs the driver. The tty
// is not freed: each file must still go through tty_close.
void tty_hangup(tty_struct* tty) {
    if (!tty) return;
    auto& open = layer().files[tty];
    for (file* f : open)
        layer().hung_up.insert(f);
    if (tty->ldisc.flush_buffer) tty->ldisc.flush_buffer(tty);
    if (tty->driver.flush_buffer) tty->driver.flush_buffer(tty);
    if (tty->driver.hangup) tty->driver.hangup(tty);
    // Sleepers in tty_read and tty_write must wake to notice the mark. The reader then returns 0,
    // the writer its partial count or -EIO.
    wake_up_interruptible(&tty->read_wait);
    wake_up_interruptible(&tty->write_wait);
}

int tty_hung_up_p(file* filp) {
    return layer().hung_up.count(filp) ? 1 : 0;
}

// Only counts the requests, for sak_count to report.
void do_SAK(tty_struct*) {
    ++layer().saks;
}

void tty_wait_until_sent(tty_struct* tty, long timeout) {
    if (tty->driver.wait_until_sent) tty->driver.wait_until_sent(tty, static_cast<int>(timeout));
}

namespace linux22 {
// Ttys still open at a reset belong to a run that is over: forget them with the rest.
void reset_tty() {
    TtyLayer& l = layer();
    l = TtyLayer{};
}
} // namespace linux22

namespace linux22::host {

// Null both for an unclaimed major and for one owned by tty drivers. The lookup is repeated on
// each call, so a major unregistered while a file is open is noticed.
static file_operations* char_fops(kdev_t dev) {
    auto it = layer().majors.find(MAJOR(dev));
    if (it == layer().majors.end() || it->second.fops == &linux22::tty_fops_marker) return nullptr;
    return it->second.fops;
}

// The file is given a pointer to the inode inside out, so the OpenChar must stay at its address
// while in use. A driver without an open method counts as a success.
int chr_open(kdev_t dev, unsigned flags, OpenChar* out) {
    file_operations* f = char_fops(dev);
    if (!f) return -ENODEV;
    out->inode = inode{dev};
    out->filp = file{flags, 0, &out->inode};
    return f->open ? f->open(&out->inode, &out->filp) : 0;
}
int chr_release(OpenChar* c) {
    file_operations* f = char_fops(c->inode.i_rdev);
    return f && f->release ? f->release(&c->inode, &c->filp) : 0;
}
int chr_ioctl(OpenChar* c, unsigned cmd, unsigned long arg) {
    file_operations* f = char_fops(c->inode.i_rdev);
    if (!f || !f->ioctl) return -ENOTTY;
    int rc = f->ioctl(&c->inode, &c->filp, cmd, arg);
    // -ENOIOCTLCMD is internal to the kernel; a process sees -ENOTTY.
    return rc == -ENOIOCTLCMD ? -ENOTTY : rc;
}
long chr_read(OpenChar* c, void* user_buf, unsigned long count) {
    file_operations* f = char_fops(c->inode.i_rdev);
    if (!f || !f->read) return -EINVAL;
    // Reading from the device writes to user memory, hence VERIFY_WRITE. The check comes before
    // the driver is called.
    if (verify_area(VERIFY_WRITE, user_buf, count)) return -EFAULT;
    return f->read(&c->filp, static_cast<char*>(user_buf), count, &c->filp.f_pos);
}
long chr_write(OpenChar* c, const void* user_buf, unsigned long count) {
    file_operations* f = char_fops(c->inode.i_rdev);
    if (!f || !f->write) return -EINVAL;
    if (verify_area(VERIFY_READ, user_buf, count)) return -EFAULT;
    return f->write(&c->filp, static_cast<const char*>(user_buf), count, &c->filp.f_pos);
}
// Supports whence 0 (absolute) and 1 (relative): at position 10, an offset of -4 gives 6. Other
// whence values and negative results give -EINVAL and leave the position alone.
long long chr_lseek(OpenChar* c, long long offset, int whence) {
    long long pos = whence == 0 ? offset : whence == 1 ? c->filp.f_pos + offset : -1;
    if (pos < 0) return -EINVAL;
    c->filp.f_pos = pos;
    return pos;
}
bool chrdev_registered(unsigned major) {
    return layer().majors.count(major) != 0;
}

// The first open of a minor builds the tty; later ones share it, with its settings and its input.
// The address of out->filp goes into the layer's lists, so the OpenTty must not move until
// tty_close.
int tty_open(kdev_t dev, unsigned flags, OpenTty* out) {
    tty_driver* d = linux22::driver_of(dev);
    if (!d) return -ENODEV;
    int idx = MINOR(dev) - d->minor_start;
    out->inode = inode{dev};
    out->filp = file{flags, 0, &out->inode};
    tty_struct* tty = d->table[idx];
    if (tty) {
        ++tty->count;
    } else {
        tty = static_cast<tty_struct*>(kmalloc(sizeof(tty_struct), GFP_KERNEL));
        if (!tty) return -ENOMEM;
        // The zeroing also sets flip.buf_num to 0, matching the pointers to the first half set
        // below.
        memset(static_cast<void*>(tty), 0, sizeof *tty);
        if (!d->termios[idx]) {
            auto* tp = static_cast<termios*>(kmalloc(sizeof(termios), GFP_KERNEL));
            if (!tp) {
                // Nothing has been published yet, so the tty is all there is to undo.
                kfree(tty);
                return -ENOMEM;
            }
            *tp = d->init_termios;
            d->termios[idx] = tp;
        }
        tty->magic = TTY_MAGIC;
        // A copy: later changes to the registered driver's fields do not reach this tty.
        tty->driver = *d;
        tty->ldisc = tty_ldisc{0, 0, linux22::n_tty_flush_buffer, linux22::n_tty_receive_buf,
                               nullptr, linux22::n_tty_write_wakeup};
        tty->termios = d->termios[idx];
        tty->termios_locked = d->termios_locked ? d->termios_locked[idx] : nullptr;
        tty->device = dev;
        tty->flip.char_buf_ptr = tty->flip.char_buf;
        tty->flip.flag_buf_ptr = tty->flip.flag_buf;
        // When a driver queues this entry, running the task queue delivers the flip buffer to the
        // line discipline.
        tty->flip.tqueue.routine = linux22::flush_to_ldisc;
        tty->flip.tqueue.data = tty;
        tty->disc_data = new linux22::DiscState;
        tty->count = 1;
        d->table[idx] = tty;
        if (d->refcount) ++*d->refcount;
    }
    // Recorded before the driver's open, so release_tty can undo a failed open in the same way as
    // a normal close.
    layer().files[tty].push_back(&out->filp);
    out->tty = tty;
    int rc = tty->driver.open ? tty->driver.open(tty, &out->filp) : -ENODEV;
    if (rc) {
        // This also calls the driver's close for the failed open. On a shared tty only this one
        // reference is dropped.
        linux22::release_tty(tty, &out->filp);
        out->tty = nullptr;
    }
    return rc;
}

// The pointer is cleared after the release, so a second close gets -EBADF instead of touching
// freed memory.
int tty_close(OpenTty* t) {
    if (!t->tty) return -EBADF;
    linux22::release_tty(t->tty, &t->filp);
    t->tty = nullptr;
    return 0;
}

static bool hung(OpenTty* t) {
    return !t->tty || tty_hung_up_p(&t->filp);
}

// Makes a single call into the driver and returns what it accepted, possibly less than count. The
// 1 tells the driver that the data lies in user memory.
long tty_write_once(OpenTty* t, const void* user_buf, unsigned long count) {
    if (hung(t)) return -EIO;
    if (test_bit(TTY_IO_ERROR, &t->tty->flags)) return -EIO;
    return t->tty->driver.write(t->tty, 1, static_cast<const unsigned char*>(user_buf),
                                static_cast<int>(count));
}

// Repeats tty_write_once until everything is accepted. Once some bytes are out, an error, a signal
// or a hang-up returns that partial count instead of the error code.
long tty_write(OpenTty* t, const void* user_buf, unsigned long count) {
    auto* p = static_cast<const unsigned char*>(user_buf);
    unsigned long done = 0;
    while (done < count) {
        if (hung(t)) return done ? static_cast<long>(done) : -EIO;
        long n = tty_write_once(t, p + done, count - done);
        if (n < 0) return done ? static_cast<long>(done) : n;
        done += static_cast<unsigned long>(n);
        if (done == count) break;
        // If the driver takes 6 of 10 bytes, a non-blocking caller gets 6 at once, while a
        // blocking one retries with the other 4. -EAGAIN appears only when nothing was taken.
        if (t->filp.f_flags & O_NONBLOCK) return done ? static_cast<long>(done) : -EAGAIN;
        // Sleeps only when the driver took nothing; after partial progress it tries again
        // directly.
        if (n == 0) {
            interruptible_sleep_on(&t->tty->write_wait);
            if (signal_pending(current)) return done ? static_cast<long>(done) : -ERESTARTSYS;
        }
    }
    return static_cast<long>(done);
}

// Sends characters one by one through put_char, which the driver must provide; flush_chars is
// optional.
void tty_put_chars(OpenTty* t, const std::string& text) {
    if (hung(t)) return;
    for (char c : text)
        t->tty->driver.put_char(t->tty, static_cast<unsigned char>(c));
    if (t->tty->driver.flush_chars) t->tty->driver.flush_chars(t->tty);
}

// Returns whatever is buffered, up to count, without waiting for more. Buffered input is served
// before the error flag or O_NONBLOCK is looked at, and a hung-up file reads as end of file.
long tty_read(OpenTty* t, void* user_buf, unsigned long count) {
    for (;;) {
        if (hung(t)) return 0;
        linux22::DiscState* d = linux22::disc(t->tty);
        if (!d->input.empty()) {
            size_t n = std::min<size_t>(count, d->input.size());
            // The input is erased only after a successful copy, so a bad user address loses
            // nothing.
            if (copy_to_user(user_buf, d->input.data(), n)) return -EFAULT;
            d->input.erase(0, n);
            return static_cast<long>(n);
        }
        if (test_bit(TTY_IO_ERROR, &t->tty->flags)) return -EIO;
        if (t->filp.f_flags & O_NONBLOCK) return -EAGAIN;
        interruptible_sleep_on(&t->tty->read_wait);
        if (signal_pending(current)) return -ERESTARTSYS;
    }
}

int tty_ioctl(OpenTty* t, unsigned cmd, unsigned long arg) {
    if (hung(t)) return -EIO;
    tty_struct* tty = t->tty;
    // The driver sees each command first. Only -ENOIOCTLCMD, or a missing method, leads to the
    // generic handling below.
    int rc = tty->driver.ioctl ? tty->driver.ioctl(tty, &t->filp, cmd, arg) : -ENOIOCTLCMD;
    if (rc != -ENOIOCTLCMD) return rc;
    void* user = reinterpret_cast<void*>(arg);
    switch (cmd) {
    case TCGETS:
        return copy_to_user(user, tty->termios, sizeof(termios)) ? -EFAULT : 0;
    case TCSETS:
    case TCSETSW:
    case TCSETSF: {
        termios fresh;
        // Copied completely before anything changes, so a bad pointer leaves settings, output and
        // input as they were.
        if (copy_from_user(&fresh, user, sizeof fresh)) return -EFAULT;
        // TCSETSW and TCSETSF let output finish under the old settings; TCSETSF also discards
        // unread input.
        if (cmd != TCSETS) tty_wait_until_sent(tty, 0);
        if (cmd == TCSETSF && tty->ldisc.flush_buffer) tty->ldisc.flush_buffer(tty);
        // The driver gets the previous settings to compare with the new ones, which are already in
        // place when it is called.
        termios old = *tty->termios;
        *tty->termios = fresh;
        if (tty->driver.set_termios) tty->driver.set_termios(tty, &old);
        return 0;
    }
    default:
        return -EINVAL;
    }
}

size_t tty_pending_input(const OpenTty* t) {
    return t->tty ? linux22::disc(t->tty)->input.size() : 0;
}
// Total breaks since the tty was built, as neither reading nor flushing resets the count.
int tty_breaks(const OpenTty* t) {
    return t->tty ? linux22::disc(t->tty)->breaks : 0;
}
int sak_count() {
    return layer().saks;
}
size_t tty_drivers() {
    return layer().drivers.size();
}

} // namespace linux22::host

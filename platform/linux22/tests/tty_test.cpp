// The tty core and character devices: a small loop-back driver opened, written, read,
// hung up and unregistered through the process side; string-array module parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "linux22/host.h"
#include "linux22/module.h"
#include "linux22/prochost.h"
#include "linux22/tty.h"
#include "linux22/ttyhost.h"

namespace host = linux22::host;

namespace {

// A driver whose every written byte comes straight back as received input.
struct Loop {
    // fail_open holds 0 or the negative errno that loop_open is to return; the others count
    // callback calls.
    int opens = 0, closes = 0, hangups = 0, fail_open = 0;
    tty_driver drv{};
    int refcount = 0;
    // Four slots each, matching num = 4 in SetUp: the core keeps one entry per minor in these
    // arrays.
    tty_struct* table[4]{};
    termios* tios[4]{};
    termios* locked[4]{};
};
// The callbacks have no argument leading to the fixture, so SetUp points this at the current
// test's Loop.
Loop* loop;

int loop_open(tty_struct* tty, file*) {
    ++loop->opens;
    if (loop->fail_open) return loop->fail_open;
    tty->driver_data = loop;
    return 0;
}
void loop_close(tty_struct*, file*) {
    ++loop->closes;
}
int loop_write(tty_struct* tty, int from_user, const unsigned char* buf, int count) {
    EXPECT_EQ(from_user, 1);
    // Takes no more than the flip buffer still has room for and returns that number, so a long
    // write can be accepted in part.
    int n = count < TTY_FLIPBUF_SIZE - tty->flip.count ? count : TTY_FLIPBUF_SIZE - tty->flip.count;
    memcpy(tty->flip.char_buf_ptr, buf, n);
    // Every received byte has a flag byte beside it. Both pointers and the count have to advance
    // together, or later input would be stored at the wrong place.
    memset(tty->flip.flag_buf_ptr, TTY_NORMAL, n);
    tty->flip.char_buf_ptr += n;
    tty->flip.flag_buf_ptr += n;
    tty->flip.count += n;
    // Only schedules the delivery; the bytes reach the reader when the timer queue runs.
    tty_schedule_flip(tty);
    return n;
}
void loop_hangup(tty_struct*) {
    ++loop->hangups;
}
int loop_proc(char* page, char** start, off_t, int, int* eof, void*) {
    *eof = 1;
    *start = page;
    // The whole text goes out in one call, which is why the end flag is set without looking at the
    // offset.
    return snprintf(page, 64, "loop\n");
}

class TtyCore : public ::testing::Test {
  protected:
    void SetUp() override {
        host::reset();
        l = Loop{};
        // Set before the driver is registered, so no callback can run with a pointer to an earlier
        // test's Loop.
        loop = &l;
        l.drv.magic = TTY_DRIVER_MAGIC;
        l.drv.driver_name = "loop";
        l.drv.name = "ttyL";
        l.drv.major = 60;
        l.drv.num = 4;
        l.drv.type = TTY_DRIVER_TYPE_SERIAL;
        l.drv.init_termios.c_cflag = B9600 | CS8 | CREAD | CLOCAL;
        // The driver keeps pointers into l, so l must outlive the registration. It does, as a
        // member of the fixture that TearDown unregisters first.
        l.drv.refcount = &l.refcount;
        l.drv.table = l.table;
        l.drv.termios = l.tios;
        l.drv.termios_locked = l.locked;
        l.drv.open = loop_open;
        l.drv.close = loop_close;
        l.drv.write = loop_write;
        l.drv.hangup = loop_hangup;
        l.drv.read_proc = loop_proc;
        ASSERT_EQ(tty_register_driver(&l.drv), 0);
    }
    // The result is ignored because one test has already unregistered the driver itself. The
    // checks after it catch a tty, termios or /proc entry left behind by any test.
    void TearDown() override {
        tty_unregister_driver(&l.drv);
        EXPECT_TRUE(host::live_allocations().empty());
        EXPECT_EQ(host::proc_entries(), 0u);
    }
    Loop l;
};

TEST_F(TtyCore, WrittenBytesComeBackThroughTheFlipBufferOnTheNextTick) {
    host::OpenTty t;
    ASSERT_EQ(host::tty_open(MKDEV(60, 1), 0, &t), 0);
    EXPECT_EQ(t.tty->termios->c_cflag, static_cast<tcflag_t>(B9600 | CS8 | CREAD | CLOCAL));
    char* buf = static_cast<char*>(host::user_alloc(16));
    memcpy(buf, "hello", 5);
    EXPECT_EQ(host::tty_write(&t, buf, 5), 5);
    EXPECT_EQ(host::tty_pending_input(&t), 0u); // not before the timer queue ran
    // Cleared so that the "hello" checked below can only come from the read. The read asks for 16
    // bytes, waits for the tick that delivers the input and returns the 5 that arrived.
    memset(buf, 0, 16);
    EXPECT_EQ(host::tty_read(&t, buf, 16), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    host::user_free(buf);
    EXPECT_EQ(host::tty_close(&t), 0);
    EXPECT_EQ(l.closes, 1);
    EXPECT_EQ(l.refcount, 0);
}

TEST_F(TtyCore, TermiosIoctlsReachTheDriverAndBadAddressesFault) {
    host::OpenTty t;
    ASSERT_EQ(host::tty_open(MKDEV(60, 0), 0, &t), 0);
    auto* tio = static_cast<termios*>(host::user_alloc(sizeof(termios)));
    EXPECT_EQ(host::tty_ioctl(&t, TCGETS, reinterpret_cast<unsigned long>(tio)), 0);
    // Edited in place in user memory, just as a process would between TCGETS and TCSETS.
    tio->c_cflag = B38400 | CS7;
    EXPECT_EQ(host::tty_ioctl(&t, TCSETS, reinterpret_cast<unsigned long>(tio)), 0);
    EXPECT_EQ(t.tty->termios->c_cflag, static_cast<tcflag_t>(B38400 | CS7));
    EXPECT_EQ(host::tty_ioctl(&t, TCGETS, reinterpret_cast<unsigned long>(host::user_bad_address())),
              -EFAULT);
    EXPECT_EQ(host::tty_ioctl(&t, 0x1234, 0), -EINVAL);
    host::user_free(tio);
    host::tty_close(&t);
}

TEST_F(TtyCore, AFailedOpenIsReleasedAndClosesTheDriver) {
    l.fail_open = -ENODEV;
    host::OpenTty t;
    EXPECT_EQ(host::tty_open(MKDEV(60, 2), 0, &t), -ENODEV);
    // The driver's close is called even though its open failed, so a driver must cope with closing
    // what it never finished opening.
    EXPECT_EQ(l.closes, 1);
    EXPECT_EQ(l.table[2], nullptr);
    // With num = 4 the valid minors are 0 to 3, so minor 9 never gets as far as loop_open.
    EXPECT_EQ(host::tty_open(MKDEV(60, 9), 0, &t), -ENODEV); // outside the driver's minors
}

TEST_F(TtyCore, HangUpMarksEveryOpenFileAndBusyDriversStayRegistered) {
    host::OpenTty a, b;
    ASSERT_EQ(host::tty_open(MKDEV(60, 3), 0, &a), 0);
    ASSERT_EQ(host::tty_open(MKDEV(60, 3), 0, &b), 0);
    // Both opens of one minor share a single tty_struct, and its count is what keeps the driver
    // from being unregistered below.
    EXPECT_EQ(a.tty, b.tty);
    EXPECT_EQ(a.tty->count, 2);
    EXPECT_EQ(tty_unregister_driver(&l.drv), -EBUSY);
    tty_hangup(a.tty);
    EXPECT_EQ(l.hangups, 1);
    EXPECT_TRUE(tty_hung_up_p(&a.filp));
    EXPECT_TRUE(tty_hung_up_p(&b.filp));
    // After the hang-up a read reports end of file before touching the buffer, so the null pointer
    // does no harm.
    EXPECT_EQ(host::tty_read(&a, nullptr, 1), 0);
    host::tty_close(&a);
    host::tty_close(&b);
    // The hang-up does not replace the closes: each of the two files still closes the driver once.
    EXPECT_EQ(l.closes, 2);
}

TEST_F(TtyCore, ReadProcAppearsUnderProcTtyDriver) {
    std::string text;
    EXPECT_EQ(host::proc_read("/proc/tty/driver/loop", &text), 0);
    EXPECT_EQ(text, "loop\n");
    // Unregistering removes the driver's entry and, with no other driver left, the /proc/tty
    // directory as well.
    EXPECT_EQ(tty_unregister_driver(&l.drv), 0);
    EXPECT_FALSE(host::proc_exists("/proc/tty"));
}

TEST_F(TtyCore, CharacterMajorsAreExclusive) {
    static file_operations fops{};
    EXPECT_EQ(register_chrdev(60, "other", &fops), -EBUSY); // the tty driver has it
    EXPECT_EQ(register_chrdev(61, "mem", &fops), 0);
    EXPECT_TRUE(host::chrdev_registered(61));
    // The name has to match the registration, so a wrong one leaves major 61 in place for the
    // correct call below.
    EXPECT_EQ(unregister_chrdev(61, "wrong"), -EINVAL);
    EXPECT_EQ(unregister_chrdev(61, "mem"), 0);
    host::OpenChar c;
    EXPECT_EQ(host::chr_open(MKDEV(61, 0), 0, &c), -ENODEV);
}

const char* arr[3];
int arr_init() {
    return 0;
}
// The fourth field is the number of strings arr can take.
const module_parameter arr_params[] = {{"list", 's', arr, 3}};
LINUX22_MODULE(arrmod, "arrmod", arr_init, nullptr, [] { arr[0] = arr[1] = arr[2] = nullptr; },
               arr_params, 1);

TEST_F(TtyCore, StringArrayParametersSplitAtCommas) {
    ASSERT_EQ(host::insmod("arrmod", {"list=lattice,0x2A0,0xd0000"}), 0);
    EXPECT_STREQ(arr[0], "lattice");
    EXPECT_STREQ(arr[1], "0x2A0");
    EXPECT_STREQ(arr[2], "0xd0000");
    host::rmmod("arrmod");
    // Empty items count: "a,," fills all three slots, the last two with empty strings rather than
    // null.
    ASSERT_EQ(host::insmod("arrmod", {"list=a,,"}), 0);
    EXPECT_STREQ(arr[1], "");
    host::rmmod("arrmod");
    // Four items do not fit three slots, and the load is refused instead of dropping the last one.
    EXPECT_EQ(host::insmod("arrmod", {"list=a,b,c,d"}), -EINVAL);
}

} // namespace

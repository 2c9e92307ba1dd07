// The serial line to the modem: line set-up, speeds, carrier, hang-up.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include "dialer.h"

// Controls the line to the modem through termios settings and modem-control signals. modem_new
// takes over an open descriptor, keeps its settings for later, makes the line raw and drops any
// old call; modem_destroy puts the settings back and closes it. In between, the other functions
// change the attributes held in ModemPort and apply them. On lines without control signals,
// modem_read watches the text for result codes, and modem_carrier answers from what it saw.
const SpeedRow speeds[] = {{230400, B230400}, {115200, B115200}, {57600, B57600}, {38400, B38400},
                           {19200, B19200},   {9600, B9600},     {4800, B4800},   {2400, B2400},
                           {1200, B1200},     {300, B300},       {0, B0}};

namespace {

void pause_ms(int ms) {
    g_usleep(static_cast<gulong>(ms) * 1000);
}

// Only ENOTTY and EINVAL mean that the line has no such signals. Any other error counts as having
// them, so the carrier is still asked of the driver.
bool has_modem_lines(int fd) {
    int bits = 0;
    if (ioctl(fd, TIOCMGET, &bits) == 0) return true;
    return errno != ENOTTY && errno != EINVAL;
}

void apply(ModemPort* modem) {
    tcsetattr(modem->fd, TCSANOW, &modem->attributes);
}

// Dropping DTR hangs up a modem; on a line without modem-control lines that is all we can tell.
void dtr_dropped(ModemPort* modem) {
    if (modem->soft_carrier_line) modem->soft_carrier = false;
}

void note_result_codes(ModemPort* modem, const char* bytes, int n) {
    if (!modem->soft_carrier_line) return;
    for (int i = 0; i < n; ++i) {
        modem->recent.push_back(bytes[i]);
        // The last 32 characters are enough for the longest code looked for, the ten of "NO
        // CARRIER", even when it arrives spread over several reads.
        if (modem->recent.size() > 32) modem->recent.erase(0, modem->recent.size() - 32);
        const std::string& r = modem->recent;
        // Tested after each character, so of two codes in one read the later decides.
        auto ends_with = [&](const char* s) {
            size_t l = strlen(s);
            return r.size() >= l && r.compare(r.size() - l, l, s) == 0;
        };
        if (ends_with("CONNECT")) modem->soft_carrier = true;
        if (ends_with("NO CARRIER")) modem->soft_carrier = false;
    }
}

} // namespace

std::string modem_line_text(const std::string& text) {
    std::string out;
    // Keeps printable ASCII and the bytes from 0x80 up: "ATZ\r\nATH" becomes "ATZATH", one command
    // instead of two. The unsigned type matters, as a signed char would make the high bytes
    // negative and drop them.
    for (unsigned char c : text)
        if (c >= 0x20 && c != 0x7f) out.push_back(static_cast<char>(c));
    return out;
}

// Owns the descriptor from the call on, also when it fails: it is then closed and null returned.
// The pauses hold up the caller, for about half a second if a carrier is still up.
ModemPort* modem_new(int fd, int speed) {
    auto* modem = new ModemPort;
    modem->fd = fd;
    // Read twice: one copy is edited, the other is what modem_destroy restores.
    if (tcgetattr(fd, &modem->attributes) != 0 || tcgetattr(fd, &modem->saved_attributes) != 0) {
        close(fd);
        delete modem;
        return nullptr;
    }
    // Must be settled before the first use of modem_carrier or dtr_dropped, which both depend on
    // it.
    modem->soft_carrier_line = !has_modem_lines(fd);
    modem_drain(modem);

    struct termios& t = modem->attributes;
    t.c_iflag &= ~(BRKINT | ISTRIP | IUCLC | IXON | IXANY | IXOFF | IMAXBEL);
    t.c_iflag |= IGNBRK | IGNPAR;
    t.c_oflag &= ~OLCUC;
    t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD);
    // CLOCAL makes the line usable with no carrier, as it must be before dialling. CRTSCTS turns
    // on hardware flow control.
    t.c_cflag |= CS8 | CREAD | HUPCL | CLOCAL | CRTSCTS;
    t.c_lflag &= ~(ISIG | XCASE | ECHO);
    apply(modem);

    // Restoring the attributes later must not wait for a carrier.
    modem->saved_attributes.c_cflag |= CLOCAL;

    if (cfgetospeed(&t) != B0)
        for (int i = 0; i < 5; ++i) {
            modem_write(modem, "\r", 1);
            pause_ms(10);
        }
    // Speed B0 drops DTR, which ends a call left on the line.
    cfsetispeed(&t, B0);
    cfsetospeed(&t, B0);
    // Ends line-by-line input and newline translation, so single characters and bare carriage
    // returns come through.
    cfmakeraw(&t);
    apply(modem);
    dtr_dropped(modem);
    if (modem_carrier(modem)) pause_ms(500);
    modem_set_speed(modem, speed);
    pause_ms(10);
    modem_drain(modem);
    return modem;
}

void modem_destroy(ModemPort* modem) {
    if (!modem) return;
    // Restoring first leaves the line as it was found for the next program that uses it.
    tcsetattr(modem->fd, TCSANOW, &modem->saved_attributes);
    tcflush(modem->fd, TCIOFLUSH);
    close(modem->fd);
    delete modem;
}

void modem_set_speed(ModemPort* modem, int baud) {
    g_return_if_fail(modem != nullptr);
    struct termios& t = modem->attributes;
    if (baud < 300) {
        cfsetispeed(&t, B0);
        cfsetospeed(&t, B0);
        apply(modem);
        dtr_dropped(modem);
        modem->speed = 0;
        return;
    }
    const SpeedRow* row = speeds;
    // The rows fall in speed, so this stops at the fastest one not above the request: 100000 gives
    // 57600. Requests below 300 have returned above, so the row for 300 ends the search at the
    // latest.
    while (row->baud > baud)
        ++row;
    cfsetospeed(&t, row->constant);
    cfsetispeed(&t, B0); // input speed follows the output speed
    apply(modem);
    modem->speed = row->baud;
}

int modem_carrier(ModemPort* modem) {
    g_return_val_if_fail(modem != nullptr, 0);
    if (modem->soft_carrier_line) return modem->soft_carrier ? 1 : 0;
    int bits = 0;
    if (ioctl(modem->fd, TIOCMGET, &bits) != 0) return 0;
    return (bits & TIOCM_CD) ? 1 : 0;
}

int modem_read_ready(ModemPort* modem) {
    g_return_val_if_fail(modem != nullptr, 0);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(modem->fd, &set);
    // Waits at most 200 microseconds, so polling from the main loop doesn't hold it up. An error
    // in select counts as nothing to read.
    struct timeval tv = {0, 200};
    return select(modem->fd + 1, &set, nullptr, nullptr, &tv) > 0 ? 1 : 0;
}

int modem_read(ModemPort* modem, char* buffer, size_t size) {
    g_return_val_if_fail(modem != nullptr, -1);
    int n = static_cast<int>(read(modem->fd, buffer, size));
    if (n > 0) note_result_codes(modem, buffer, n);
    return n;
}

void modem_drain(ModemPort* modem) {
    g_return_if_fail(modem != nullptr);
    char buffer[1024];
    // Stopping on end of file or an error is needed, since such a line stays readable and the loop
    // would never end. The text dropped here isn't searched for result codes.
    while (modem_read_ready(modem))
        if (read(modem->fd, buffer, sizeof buffer) <= 0) break;
}

int modem_write(ModemPort* modem, const char* bytes, size_t length) {
    g_return_val_if_fail(modem != nullptr, 0);
    ssize_t n = write(modem->fd, bytes, length);
    if (n < static_cast<ssize_t>(length)) g_message("modem_write short write\n");
    return static_cast<int>(n);
}

// Tries DTR first, then the modem's own hang-up command. Returns 0 once the carrier is gone and 1
// if it is still there. It blocks, for some three seconds at worst.
int modem_hangup(ModemPort* modem) {
    g_return_val_if_fail(modem != nullptr, 0);
    // Kept because the line has to come back to this speed after B0.
    const int speed = modem->speed;
    modem_drain(modem);
    modem_write(modem, "\r", 1);
    for (int i = 0; i < 10 && !modem_read_ready(modem); ++i)
        modem_write(modem, "\r", 1);
    modem_drain(modem);
    if (modem_carrier(modem)) {
        cfsetospeed(&modem->attributes, B0);
        apply(modem);
        // DTR stays low long enough for the modem to notice.
        pause_ms(100);
        dtr_dropped(modem);
        // Together with the pause above, the modem gets up to a second to drop the carrier: 100 ms
        // plus at most nine more.
        for (int i = 1; i < 10 && modem_carrier(modem); ++i)
            pause_ms(100);
        modem_set_speed(modem, speed);
    }
    if (!modem_carrier(modem)) return 0;
    // The escape sequence brings the modem from data to command mode. It needs silence after it to
    // be recognised, hence the long pause before ATH.
    modem_write(modem, "+++", 3);
    pause_ms(1500);
    modem_write(modem, "ATH\r", 4);
    for (int i = 0; i < 5 && modem_carrier(modem); ++i)
        pause_ms(100);
    return modem_carrier(modem);
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "taskbar.h"

void CheckMailbox(MailState& mail, const char* path) {
    const int f = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    struct stat st {};
    if (f < 0 || fstat(f, &st) != 0) {
        if (f >= 0) close(f);
        mail.anymail = mail.unreadmail = mail.newmail = false;
        mail.lastsize = 0;
        return;
    }
    close(f);
    mail.anymail = st.st_size > 0;
    // Mail that came after the last read leaves the modification time at or past the access time.
    mail.unreadmail = st.st_size > 0 && st.st_mtime >= st.st_atime;
    mail.newmail = mail.unreadmail && st.st_size > mail.lastsize;
    if (mail.newmail) mail.mailcleared = false;
    mail.lastsize = st.st_size;
}

std::string ClockText(const std::optional<std::string>& format, const struct tm& now) {
    if (!format) {
        char text[15];
        const size_t n = strftime(text, sizeof text, "%R", &now);
        return std::string(text, n);
    }
    // The clock keeps 24 bytes; a longer text is cut rather than left undefined.
    char text[512];
    const size_t n = strftime(text, sizeof text, format->c_str(), &now);
    std::string out(text, n);
    if (out.size() > 23) out.resize(23);
    if (!out.empty() && out[0] == '0') out[0] = ' ';
    return out;
}

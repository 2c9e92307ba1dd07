// Line framing over a stream socket for the panel host and its applets.
#include "applet/channel.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

// Empty fields are kept, so "a\t\tb" gives "a", "" and "b". An empty line gives one empty string,
// which means element 0 of the result exists for whatever line comes in.
std::vector<std::string> panel_channel_split(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t tab = line.find('\t', start);
        out.push_back(
            line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return out;
}

std::string panel_channel_join(std::initializer_list<std::string> words) {
    std::string out;
    for (const auto& w : words) {
        if (!out.empty()) out += '\t';
        out += w;
    }
    return out;
}

// A tab inside a word would shift the fields after it, and a line break would end the message
// early, so text from outside is tested here before it is joined.
bool panel_channel_bad_text(const std::string& word) {
    return word.find_first_of("\t\r\n") != std::string::npos;
}

PanelChannel::PanelChannel(int fd, LineHandler on_line, CloseHandler on_close)
    : fd_(fd), on_line_(std::move(on_line)), on_close_(std::move(on_close)) {
    GIOChannel* ch = g_io_channel_unix_new(fd_);
    // The watch takes its own reference to the GIOChannel, which is why ours can be dropped at
    // once. Dropping it does not close the descriptor; the destructor does that.
    watch_ = g_io_add_watch(ch, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), readable, this);
    g_io_channel_unref(ch);
}

PanelChannel::~PanelChannel() {
    // The watch goes first, since its callback holds this object's address. It is 0 when
    // readable() is the one deleting the object.
    if (watch_) g_source_remove(watch_);
    close(fd_);
}

// Adds the newline itself and loops because a stream socket may take part of the data.
// MSG_NOSIGNAL turns a closed peer into a false result instead of a SIGPIPE that would end the
// process.
bool PanelChannel::send(const std::string& line) {
    if (line.find_first_of("\r\n") != std::string::npos) return false;
    std::string l = line + "\n";
    size_t off = 0;
    while (off < l.size()) {
        ssize_t w = ::send(fd_, l.data() + off, l.size() - off, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        off += static_cast<size_t>(w);
    }
    return true;
}

gboolean PanelChannel::readable(GIOChannel*, GIOCondition, gpointer p) {
    auto* self = static_cast<PanelChannel*>(p);
    char buf[4096];
    ssize_t n = read(self->fd_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return TRUE;
    if (n <= 0) {
        // Returning FALSE already drops the watch, so its id is cleared to keep the destructor
        // from removing it again. The handler is moved out because delete destroys the members,
        // and it then runs with the channel gone.
        self->watch_ = 0;
        CloseHandler done = std::move(self->on_close_);
        delete self;
        if (done) done();
        return FALSE;
    }
    // One read may hold several lines or part of one; an unfinished tail stays in the buffer until
    // later data completes it.
    self->buffer_.append(buf, static_cast<size_t>(n));
    size_t nl;
    // A handler may run a nested main loop (a dialog); take each line out before handling it.
    while ((nl = self->buffer_.find('\n')) != std::string::npos) {
        std::string line = self->buffer_.substr(0, nl);
        self->buffer_.erase(0, nl + 1);
        self->on_line_(line);
    }
    return TRUE;
}

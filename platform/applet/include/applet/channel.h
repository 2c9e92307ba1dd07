#pragma once
// The line channel between panelhost and its applets: one request per line, words separated
// by tabs (so labels keep their blanks), read from the GLib main loop.
#include <glib.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

std::vector<std::string> panel_channel_split(const std::string& line);
std::string panel_channel_join(std::initializer_list<std::string> words);
// Tabs and line breaks cannot travel inside a word.
bool panel_channel_bad_text(const std::string& word);

class PanelChannel {
  public:
    using LineHandler = std::function<void(const std::string&)>;
    using CloseHandler = std::function<void()>;
    // Takes ownership of fd. on_close runs once when the peer goes away; the channel then
    // deletes itself, so the owner must drop its pointer in on_close.
    PanelChannel(int fd, LineHandler on_line, CloseHandler on_close);
    PanelChannel(const PanelChannel&) = delete;
    PanelChannel& operator=(const PanelChannel&) = delete;
    bool send(const std::string& line);

  private:
    ~PanelChannel();
    static gboolean readable(GIOChannel* source, GIOCondition cond, gpointer self);
    int fd_;
    guint watch_ = 0;
    std::string buffer_;
    LineHandler on_line_;
    CloseHandler on_close_;
};

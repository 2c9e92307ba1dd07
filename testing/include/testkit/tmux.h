#pragma once
// Driving a terminal program in a tmux pane of its own server.
#include <chrono>
#include <map>
#include <string>

namespace testkit {

class Tmux {
  public:
    // Starts `command` (run by /bin/sh) in a detached pane of the given size.
    Tmux(const std::string& command, int columns = 80, int rows = 24,
         const std::map<std::string, std::string>& env = {});
    ~Tmux();
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    bool ok() const { return ok_; }
    // Keys in tmux's send-keys syntax ("C-c", "Enter", "Up"); each word is one key name.
    void send_keys(const std::string& keys);
    // Text typed literally.
    void send_text(const std::string& text);
    std::string capture();
    bool wait_for_text(const std::string& text, std::chrono::milliseconds deadline);
    // Whether the program in the pane has ended, and its exit status then (-1 before).
    bool pane_dead();
    int pane_status();

  private:
    int tmux(const std::string& args, std::string* out = nullptr);
    std::string socket_;
    std::string conf_;
    std::string status_file_;
    bool ok_ = false;
};

} // namespace testkit

#pragma once
// The row of Try, Revert, OK, Cancel and Help buttons, with the rules of when each may be
// pressed. Shared by capplethost and by a capplet that runs without a host.
#include <gtk/gtk.h>

#include <functional>
#include <string>

enum class CappletButton { Try, Revert, Ok, Cancel, Help };

class CappletButtons {
  public:
    // on_press gets every accepted press, by the user or through press().
    explicit CappletButtons(std::function<void(CappletButton)> on_press);
    CappletButtons(const CappletButtons&) = delete;
    CappletButtons& operator=(const CappletButtons&) = delete;
    GtkWidget* widget() const { return box_; }
    // A change on the page: Try becomes available, Revert too when it can be undone.
    void state_changed(bool undoable);
    // Presses a button as the user would; false (and nothing happens) when it is not available.
    bool press(CappletButton b);
    bool available(CappletButton b) const;
    // "try=0 revert=0 ok=1 cancel=1 help=1"
    std::string describe() const;

    static const char* name(CappletButton b);
    static bool from_name(const std::string& text, CappletButton& b);

  private:
    void update();
    static void clicked(GtkButton* button, gpointer self);
    std::function<void(CappletButton)> on_press_;
    GtkWidget* box_;
    GtkWidget* buttons_[5];
    bool try_ok_ = false;
    bool revert_ok_ = false;
    bool closed_ = false;
};

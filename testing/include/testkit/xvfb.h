#pragma once
// A private X server per test binary: screen 0 is 24-bit TrueColor, screen 1 8-bit PseudoColor.
#include <X11/Xlib.h>
#include <string>

#include "testkit/process.h"

namespace testkit {

class Xvfb {
  public:
    Xvfb(int width0 = 1280, int height0 = 1024, int width1 = 800, int height1 = 600);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool ok() const { return !name_.empty(); }
    // ":N" — screen 0 is the default; append ".1" for the 8-bit screen.
    const std::string& display_name() const { return name_; }
    std::string screen_name(int screen) const { return name_ + "." + std::to_string(screen); }
    // A new connection the caller owns (close with XCloseDisplay).
    Display* open(int screen = 0) const;

  private:
    Child server_;
    std::string name_;
};

// The server of this test binary, started on first use; also sets DISPLAY for the children.
Xvfb& shared_xvfb();

// RAII for a Display* connection.
class XConnection {
  public:
    explicit XConnection(Display* dpy) : dpy_(dpy) {}
    explicit XConnection(int screen = 0) : dpy_(shared_xvfb().open(screen)) {}
    ~XConnection() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;
    Display* get() const { return dpy_; }
    operator Display*() const { return dpy_; }

  private:
    Display* dpy_;
};

} // namespace testkit

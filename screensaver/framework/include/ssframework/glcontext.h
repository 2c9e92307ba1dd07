#pragma once
// A GLX context for a hook display's window (ssframework_hooks_gl).
#include <GL/glx.h>
#include <memory>

#include "ssframework/hooks.h"

struct GlContextHolder {
    GLXContext context = nullptr;
};

// Creates a direct context for the window's visual and makes it current; on failure prints
// "couldn't create GL context" and exits with status 1.
std::unique_ptr<GlContextHolder> gl_create_context(DisplayContext& context);
int gl_badvalue_trap(Display* display, XErrorEvent* error);

/*
 * Creates a GL context for the window's visual and makes it current, or ends the program with a
 * message if that is impossible. The visual is first checked through GLX, then the context is
 * created while a temporary X error handler records BadValue. The handler and the creating
 * function share two file-level variables, because an X error handler receives no user data.
 */
#include "ssframework/glcontext.h"

#include <GL/gl.h>
#include <X11/Xutil.h>
#include <cstdio>
#include <cstdlib>

#include "ssframework/display.h"
#include "ssframework/visual.h"

namespace {

XErrorHandler previous_handler = nullptr;
bool saw_bad_value = false;

} // namespace

int gl_badvalue_trap(Display* display, XErrorEvent* error) {
    if (error->error_code == BadValue) {
        saw_bad_value = true;
        return 0;
    }
    // Errors other than BadValue go to the handler that was installed before, so the trap does not
    // hide them.
    return previous_handler ? previous_handler(display, error) : 0;
}

std::unique_ptr<GlContextHolder> gl_create_context(DisplayContext& ctx) {
    Display* display = ctx.display;
    Visual* visual = ctx.attributes.visual;
    XVisualInfo templ{};
    templ.visualid = XVisualIDFromVisual(visual);
    templ.screen = index_of_screen(ctx.attributes.screen);
    int n = 0;
    XVisualInfo* info = XGetVisualInfo(display, VisualIDMask | VisualScreenMask, &templ, &n);

    // Asking for a context on a visual the server's GLX cannot draw on crashes inside the GL
    // library (an 8-bit PseudoColor-only server); ask GLX first and fail the same way as a
    // refused context.
    int error_base = 0, event_base = 0, use_gl = 0;
    const bool gl_visual = info && glXQueryExtension(display, &error_base, &event_base) &&
                           glXGetConfig(display, info, GLX_USE_GL, &use_gl) == 0 && use_gl;
    GLXContext context = nullptr;
    if (gl_visual) {
        // Flushes out errors from earlier requests while the old handler is still in place. The
        // sync after creation does the reverse, making a late BadValue arrive before the trap is
        // removed.
        XSync(display, False);
        saw_bad_value = false;
        previous_handler = XSetErrorHandler(gl_badvalue_trap);
        context = glXCreateContext(display, info, nullptr, True);
        XSync(display, False);
        XSetErrorHandler(previous_handler);
        previous_handler = nullptr;
    }
    if (saw_bad_value || !context) {
        fprintf(stderr, "%s: couldn't create GL context for visual 0x%x.\n", program_name,
                static_cast<unsigned>(templ.visualid));
        if (info) XFree(info);
        exit(1);
    }
    glXMakeCurrent(display, ctx.window, context);
    int rgba = 0;
    glXGetConfig(display, info, GLX_RGBA, &rgba);
    // Colour-index visuals draw with colormap pixels, so the drawing and clear indexes are set to
    // the screen's white and black. This needs the context to be current already.
    if (!rgba) {
        glIndexi(static_cast<GLint>(WhitePixelOfScreen(ctx.attributes.screen)));
        glClearIndex(static_cast<GLfloat>(BlackPixelOfScreen(ctx.attributes.screen)));
    }
    XFree(info);
    auto holder = std::make_unique<GlContextHolder>();
    holder->context = context;
    return holder;
}

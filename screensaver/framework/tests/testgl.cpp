// An OpenGL hook display for the GL context tests: clears to green and swaps buffers.
#include <GL/gl.h>
#include <cstdio>

#include "ssframework/framework.h"
#include "ssframework/glcontext.h"

namespace {

// Creates the GL context once in init_hook and keeps it in a file-level holder, so that it
// outlives the call; draw_hook then fills the window with opaque green on each frame. The init
// hook has to run first, because drawing issues GL calls without creating a context.
std::unique_ptr<GlContextHolder> gl;
XrmOptionDescRec options[] = {option_row("-unused", ".testgl.unused", XrmoptionSepArg)};

void init_hook(DisplayContext& ctx) {
    gl = gl_create_context(ctx);
    printf("gl context on visual 0x%lx\n", XVisualIDFromVisual(ctx.attributes.visual));
    fflush(stdout);
}

void draw_hook(DisplayContext& ctx) {
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
    glXSwapBuffers(ctx.display, ctx.window);
}

} // namespace

const char* display_class = "TestGL";
const char* display_defaults_text = "*delay:\t\t20000\n";
GlueOptionSpec display_option_spec = {1, options, 0, nullptr, nullptr};

DISPLAY_HOOK_ENTRY(false, false, false, false, init_hook, draw_hook, nullptr)

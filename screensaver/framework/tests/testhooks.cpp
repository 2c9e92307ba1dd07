// A hook-style display for the adapter's tests: reports its context and each frame's pause.
#include <sys/time.h>
#include <cstdio>

#include "ssframework/framework.h"
#include "ssframework/hooks.h"

namespace {

// Prints the context and the option variables once at the start, then on each frame prints the
// time since the previous one and fills the window with a pixel from the context's palette. The
// variables table holds the addresses of the file-level values that init_hook prints. The frame
// counter and last_frame_time carry over between calls, and init_hook sets the time from which the
// first gap is measured.
float speed = 0;
int steps = 0;
bool sparkle = false;
std::optional<std::string> label;

XrmOptionDescRec options[] = {
    option_row("-speed", ".testhooks.speed", XrmoptionSepArg),
    option_row("-steps", ".testhooks.steps", XrmoptionSepArg),
    option_row("+sparkle", ".testhooks.sparkle", XrmoptionNoArg, "False"),
    option_row("-sparkle", ".testhooks.sparkle", XrmoptionNoArg, "True"),
    option_row("-label", ".testhooks.label", XrmoptionSepArg),
};
GlueVariable variables[] = {
    {&speed, "speed", "Speed", "2.5", GlueVarType::Float},
    {&steps, "steps", "Steps", "7", GlueVarType::Int},
    {&sparkle, "sparkle", "Sparkle", "True", GlueVarType::Boolean},
    {&label, "label", "Label", nullptr, GlueVarType::String},
};

long frame = 0;
double last_frame_time = 0;

double now_seconds() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
}

void init_hook(DisplayContext& ctx) {
    printf("init npixels %d writable %d pause %d count %d cycles %d size %d wireframe %d root %d\n",
           ctx.npixels, ctx.writable ? 1 : 0, ctx.pause, ctx.count, ctx.cycles, ctx.size,
           ctx.wireframe ? 1 : 0, ctx.is_root ? 1 : 0);
    printf("pixels %lu %lu black %lu white %lu\n", ctx.pixels[0], ctx.pixels[1], ctx.black,
           ctx.white);
    // An empty optional prints as (none), which tells an unset label from one set to empty text.
    printf("vars speed %.2f steps %d sparkle %d label %s\n", speed, steps, sparkle ? 1 : 0,
           label ? label->c_str() : "(none)");
    fflush(stdout);
    last_frame_time = now_seconds();
}

void draw_hook(DisplayContext& ctx) {
    double now = now_seconds();
    printf("frame %ld gap %.3f\n", frame, now - last_frame_time);
    fflush(stdout);
    last_frame_time = now;
    // The remainder walks round the palette: with 16 pixels, frame 17 takes pixel 1. It needs
    // npixels above 0.
    XSetForeground(ctx.display, ctx.gc, ctx.pixels[static_cast<size_t>(frame % ctx.npixels)]);
    XFillRectangle(ctx.display, ctx.window, ctx.gc, 0, 0,
                   static_cast<unsigned>(ctx.attributes.width),
                   static_cast<unsigned>(ctx.attributes.height));
    // Frame 2 asks for one long pause; the frame after it must be back at the delay.
    if (frame == 2 && steps == 99) ctx.pause = 1000000;
    frame++;
}

} // namespace

const char* display_class = "TestHooks";
const char* display_defaults_text =
    "*delay:\t\t20000   \n*count:\t\t5\n*ncolors:\t\t16\n*wireframe:\tFalse\t\n";
// The 5 and the 4 are the row counts of options and variables, and must follow when a row is added
// to either.
GlueOptionSpec display_option_spec = {5, options, 4, variables, nullptr};

DISPLAY_HOOK_ENTRY(false, false, true, false, init_hook, draw_hook, nullptr)

// Storms of one to four jagged bolts that flicker, thicken and jiggle until they die.
#include <X11/Xlib.h>
#include <memory>

#include "lightning_rules.h"
#include "ssframework/hooks.h"
#include "ssframework/random.h"

const char* display_class = "Lightning";
const char* display_defaults_text = "*delay:\t\t10000 \n*ncolors:\t\t200   \n";
GlueOptionSpec display_option_spec = {0, nullptr, 0, nullptr, nullptr};

namespace {

// Created by the first lightning_init and reused by every later storm; the drawing functions
// dereference it without a check.
std::unique_ptr<BoltField> field;

// Shifts each segment on its own, so that copies at offsets either side of 0 thicken the line. A
// rising segment moves diagonally across its direction: with offset 1, (10,20)-(14,15) moves by
// (1,1) and (14,15)-(10,5) by (-1,1). Other segments move sideways only. Fewer than two points
// draw nothing.
void draw_offset_polyline(DisplayContext& ctx, const XPoint* points, int count, int offset) {
    for (int i = 0; i + 1 < count; i++) {
        XPoint p = points[i], q = points[i + 1];
        if (q.y < p.y) {
            int h = p.x >= q.x ? -offset : offset;
            XDrawLine(ctx.display, ctx.window, ctx.gc, p.x + h, p.y + offset, q.x + h,
                      q.y + offset);
        } else {
            XDrawLine(ctx.display, ctx.window, ctx.gc, p.x + offset, p.y, q.x + offset, q.y);
        }
    }
}

// The top and bottom are stored apart from the vertices, so two short lines join them on.
void draw_figure(DisplayContext& ctx, const Bolt& bolt, int offset) {
    XPoint start[2] = {bolt.top, bolt.vertices[0]};
    XPoint end[2] = {bolt.vertices[kBoltVertices - 1], bolt.bottom};
    draw_offset_polyline(ctx, start, 2, offset);
    draw_offset_polyline(ctx, bolt.vertices.data(), kBoltVertices, offset);
    draw_offset_polyline(ctx, end, 2, offset);
    for (int b = 0; b < bolt.branch_count; b++)
        draw_offset_polyline(ctx, bolt.branches[static_cast<size_t>(b)].points.data(),
                             bolt.branches[static_cast<size_t>(b)].count, offset);
}

// The wider styles end with this call, so the white core lies over the storm colour.
void draw_bolt_core(DisplayContext& ctx, const Bolt& bolt) {
    XSetForeground(ctx.display, ctx.gc, ctx.white);
    draw_figure(ctx, bolt, 0);
}

void set_storm_colour(DisplayContext& ctx) {
    XSetForeground(ctx.display, ctx.gc, ctx.pixels[static_cast<size_t>(field->color_index)]);
}

void draw_bolt_medium(DisplayContext& ctx, const Bolt& bolt) {
    set_storm_colour(ctx);
    draw_figure(ctx, bolt, -1);
    draw_figure(ctx, bolt, 1);
    draw_bolt_core(ctx, bolt);
}

// Adds the outermost strokes and leaves the rest to the medium style, giving offsets -2, 2, -1, 1
// and 0 in that order.
void draw_bolt_wide(DisplayContext& ctx, const Bolt& bolt) {
    set_storm_colour(ctx);
    draw_figure(ctx, bolt, -2);
    draw_figure(ctx, bolt, 2);
    draw_bolt_medium(ctx, bolt);
}

void draw_bolt(DisplayContext& ctx, const Bolt& bolt) {
    if (!bolt.visible) return;
    switch (bolt.width_class) {
    case 0:
        draw_bolt_core(ctx, bolt);
        break;
    case 1:
        draw_bolt_medium(ctx, bolt);
        break;
    default:
        draw_bolt_wide(ctx, bolt);
        break;
    }
}

void lightning_init(DisplayContext& ctx) {
    if (!field) field = std::make_unique<BoltField>();
    lightning_start_storm(*field, ctx.attributes.width, ctx.attributes.height);
}

// Runs one stage per call. Stage 0 prepares the storm, then stages 1 and 2 alternate between
// drawing and clearing, which makes the flicker, until no bolt is alive. Stage 3 sets a long pause
// and starts the next storm, which returns to stage 0.
void lightning_draw_frame(DisplayContext& ctx) {
    BoltField& f = *field;
    switch (f.stage) {
    case 0:
        XClearWindow(ctx.display, ctx.window);
        // ctx.npixels must be above 0 for the modulo; the result is a valid index for
        // set_storm_colour.
        f.color_index = static_cast<int>(random_u32() % static_cast<unsigned>(ctx.npixels));
        f.frame = 0;
        f.stage = any_bolt_alive(f) ? 1 : 3;
        break;
    case 1:
        for (int i = 0; i < f.nbolts; i++) {
            Bolt& bolt = f.bolts[static_cast<size_t>(i)];
            draw_bolt(ctx, bolt);
            // Updating after drawing means the new visibility and width show one drawing later,
            // and that frame 0 shows nothing.
            update_bolt(bolt, f.frame);
        }
        f.frame++;
        XFlush(ctx.display);
        ctx.pause = 60000;
        f.stage = 2;
        break;
    case 2:
        XClearWindow(ctx.display, ctx.window);
        f.stage = any_bolt_alive(f) ? 1 : 3;
        break;
    default:
        ctx.pause = 1000000;
        lightning_init(ctx);
        break;
    }
}

} // namespace

DISPLAY_HOOK_ENTRY(false, false, false, true, lightning_init, lightning_draw_frame, nullptr)

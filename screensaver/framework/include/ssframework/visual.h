#pragma once
// Visual selection by keyword ("default", "best", "mono", "gray", "color", "gl", a class name,
// or a visual id) and questions about visuals of one screen.
#include <X11/Xlib.h>
#include <cstdio>

Visual* visual_from_spec(Screen* screen, const char* spec, bool prefer_writable, bool verbose);
// visual_from_spec of the string resource (verbose); the default visual when that gives none.
Visual* visual_from_resource(Screen* screen, const char* name, const char* class_name,
                             bool prefer_writable);
Visual* best_visual(Screen* screen, bool prefer_writable, bool color_required);
Visual* monochrome_visual(Screen* screen);
Visual* deepest_visual_of_class(Screen* screen, int visual_class);
Visual* gl_friendly_visual(Screen* screen);
Visual* visual_with_id(Screen* screen, VisualID id);
Visual* similar_visual(Screen* screen, Visual* visual);

int depth_of_visual(Screen* screen, Visual* visual);
int class_of_visual(Screen* screen, Visual* visual);
int cells_of_visual(Screen* screen, Visual* visual);
bool visual_has_writable_cells(Screen* screen, Visual* visual);
void print_visual_info(FILE* out, Screen* screen, Visual* visual, bool show_colormap_size);
int index_of_screen(Screen* screen);

// The visual of a new window in the two-dimensional build: the visualID resource, else the
// screen's default visual.
Visual* default_visual_choice(Screen* screen);
// The same choice in the OpenGL build (ssframework_hooks_gl only).
Visual* gl_default_visual_choice(Screen* screen);
// A visual chosen by GLX: double-buffered RGBA with depth buffer, single-buffered RGBA, then
// colour index (ssframework_hooks_gl only).
Visual* gl_pick_visual(Screen* screen);

/*
 * Chooses the X visual for an OpenGL display. The visualID resource decides: general names go to a
 * GLX search, while specific values, and a search that finds nothing, go to visual_from_resource.
 */
#include <GL/glx.h>
#include <X11/Xutil.h>
#include <cctype>
#include <string>

#include "ssframework/resources.h"
#include "ssframework/visual.h"

Visual* gl_pick_visual(Screen* screen) {
    Display* display = DisplayOfScreen(screen);
    int number = index_of_screen(screen);
    int rgba_double[] = {GLX_RGBA, GLX_RED_SIZE,   1, GLX_GREEN_SIZE,   1,   GLX_BLUE_SIZE,
                         1,        GLX_DEPTH_SIZE, 1, GLX_DOUBLEBUFFER, None};
    int rgba_single[] = {
        GLX_RGBA, GLX_RED_SIZE, 1, GLX_GREEN_SIZE, 1, GLX_BLUE_SIZE, 1, GLX_DEPTH_SIZE, 1, None};
    int index_double[] = {GLX_DOUBLEBUFFER, None};
    int any[] = {None};
    // The first list that matches wins. Leaving out GLX_RGBA asks for colour-index visuals, and
    // leaving out GLX_DOUBLEBUFFER asks for single-buffered ones.
    for (int* attributes : {rgba_double, rgba_single, index_double, any}) {
        XVisualInfo* info = glXChooseVisual(display, number, attributes);
        if (info) {
            Visual* visual = info->visual;
            // Only the info record is freed; the Visual belongs to the display connection and
            // stays valid.
            XFree(info);
            return visual;
        }
    }
    return nullptr;
}

Visual* gl_default_visual_choice(Screen* screen) {
    std::string spec = res_string("visualID", "VisualID").value_or("");
    while (!spec.empty() && (spec.back() == ' ' || spec.back() == '\t'))
        spec.pop_back();
    for (char& c : spec)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (spec.empty() || spec == "gl" || spec == "best" || spec == "color" || spec == "default") {
        if (Visual* visual = gl_pick_visual(screen)) return visual;
    }
    return visual_from_resource(screen, "visualID", "VisualID", false);
}

#pragma once
// The display and colormap captured for the picture and shading routines.
#include <X11/Xlib.h>

namespace wmlib_internal {
Display* PictureDisplay();
Colormap PictureColormap();
} // namespace wmlib_internal

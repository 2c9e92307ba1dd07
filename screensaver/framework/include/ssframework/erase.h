#pragma once
// Animated wipes of a window to black; resources eraseMode (0..10, random when missing or out
// of range) and eraseSpeed (delay unit in microseconds, 400 when missing).
#include <X11/Xlib.h>

void erase_window_animated(Display* display, Window window);
// `gc` draws black; a mode above 10 or negative picks one at random. Clears the window at the end.
void erase_with_mode(Display* display, Window window, GC gc, int width, int height, int mode,
                     int delay);

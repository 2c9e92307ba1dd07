#pragma once
// Makes a window show what was on the screen: the root gets a copy as its background, any other
// window is unmapped briefly and mapped again without a background.
#include <X11/Xlib.h>

void grab_screen(Screen* screen, Window window);
void grab_screen_into_window(Screen* screen, Window window);
// The screen-saver daemon's window carries the STRING property _NOCTURNE_VERSION.
bool is_saver_window(Display* display, Window window);
bool draws_on_virtual_root(Screen* screen, Window window);
void install_visible_colormaps(Screen* screen);
void clone_default_colormap(Screen* screen, Colormap colormap, Visual* visual);

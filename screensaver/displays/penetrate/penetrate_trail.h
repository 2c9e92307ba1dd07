#pragma once
// A missile's flight as drawn: each step draws the segment it covered, and the trail of a dead
// missile is erased by drawing the very same segments again, so that no speck is left behind.
#include <X11/Xlib.h>
#include <vector>

#include "penetrate_rules.h"

// Moves the missile one step along its path.
void missile_advance(Missile& missile);
// The start point followed by the point reached after each step taken so far.
std::vector<XPoint> missile_trail(const Missile& missile);

// One step on, drawing the segment covered with `gc` 4 pixels wide.
void missile_fly(Display* display, Drawable drawable, GC gc, Missile& missile);
// Draws every segment the flight drew with `gc` (the erasing context), 4 pixels wide.
void missile_erase_trail(Display* display, Drawable drawable, GC gc, const Missile& missile);

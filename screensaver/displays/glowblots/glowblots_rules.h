#pragma once
// Blots on Lissajous-like paths: the geometry they move in, their delta maps and their motion.
#include <memory>
#include <vector>

struct GlowGeometry {
    int width = 0, height = 0;
    int diameter = 2, radius = 1;
    double speed_factor = 0;
    int cx = 0, cy = 0;
    int ax_max = 0, ay_max = 0, ax_min = 0, ay_min = 0;
};

// The blot size follows the window's width; on short, wide windows it is held to the height so
// that a blot always fits inside the picture, and never below 2 pixels across.
GlowGeometry glow_geometry(int width, int height);
int clamp_blot_count(int count);
// `degrees` is kept to 16 bits; 0 means width / 6 + 400.
int clamp_degrees(int degrees, int width);

struct Blot {
    std::unique_ptr<signed char[]> map; // diameter by diameter, row by row; null when missing
    double x_speed = 0, y_speed = 0, x_angle = 0, y_angle = 0;
    float x_amplitude = 0, y_amplitude = 0;
};

// Fills the map (false when it cannot be allocated) and repositions the blot.
bool blot_make_delta_map(Blot& blot, const GlowGeometry& g, bool negative, int degrees);
void blot_reposition(Blot& blot, const GlowGeometry& g, int degrees);
// Speeds, angles and amplitudes one step on; the blot's top-left corner, inside the picture.
void blot_advance(Blot& blot, const GlowGeometry& g, const std::vector<double>& sine, int& x,
                  int& y);
std::vector<double> sine_table(int degrees);
// A palette index moved by a map value, held to the palette.
int glow_index_step(int index, int delta, int palette_size);

// The palette index of every pixel of the picture, kept beside the image so that a blot never
// looks a pixel value up: the first palette entry holding the pixel, or the palette size for a
// pixel no entry holds.
struct IndexPlane {
    int width = 0, height = 0;
    std::vector<int> index;
    std::vector<int> first; // for each entry, the first entry with the same pixel
    int size = 0;
    // For each index (the palette size included) and map value: the index it becomes.
    std::vector<int> step;
};
// Map values lie within this distance of 0.
constexpr int kMaxDelta = 9;
// For a picture of all-zero pixels painted with `pixels` (the palette in order).
void plane_reset(IndexPlane& plane, int width, int height,
                 const std::vector<unsigned long>& pixels);
// Moves the indices of the d by d square at (x, y) by the blot's map (clipped to the picture).
void plane_add_blot(IndexPlane& plane, const signed char* map, int d, int x, int y);

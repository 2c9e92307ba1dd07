#pragma once
// Storms of jagged bolts: how many, their shape and branches, how they flicker, jiggle and die.
#include <X11/Xlib.h>
#include <array>

constexpr int kBoltVertices = 15;
constexpr int kMaxBolts = 4;

struct BoltBranch {
    std::array<XPoint, 9> points{};
    int count = 0;
};

struct Bolt {
    XPoint top{}, bottom{};
    std::array<XPoint, kBoltVertices> vertices{};
    int branch_count = 0;
    std::array<int, 2> branch_start{};
    std::array<BoltBranch, 2> branches{};
    int life = 0;
    int amplitude = 0;
    int first_frame = 0;
    int gap_start = 0, gap_end = 0;
    bool visible = false;
    int width_class = 0; // 0 thin, 1 medium, 2 wide
};

struct BoltField {
    std::array<Bolt, kMaxBolts> bolts{};
    int width = 0, height = 0;
    int nbolts = 0;
    int frame = 0;
    int stage = 0;
    int color_index = 0;
};

int pick_bolt_count();
int point_distance(XPoint a, XPoint b);
void generate_bolts(BoltField& field);
void make_branch(Bolt& bolt, int vertex, XPoint end);
void jiggle_bolt(Bolt& bolt);
void update_bolt(Bolt& bolt, int frame);
bool any_bolt_alive(const BoltField& field);
// A new storm over a window of the given size (the field's stage becomes 0).
void lightning_start_storm(BoltField& field, int width, int height);

/*
 * Builds the bolts of a storm and ages them frame by frame. Starting a storm picks the bolt count
 * and generates every bolt by random midpoint subdivision, with up to two branches each. After
 * that, each update jiggles a bolt, lowers its amplitude and sets the visibility and width for the
 * next drawing. The storm is over once every bolt's life is 0.
 */
#include "lightning_rules.h"

#include <cmath>
#include <vector>

#include "ssframework/random.h"

namespace {

short to_short(int v) {
    return static_cast<short>(v);
}

// Only the midpoints at the deepest level are stored, from a towards b, so depth n yields 2^n
// points: 16 for depth 4. The ends a and b are left to the caller.
void subdivide_segment(XPoint a, XPoint b, int depth, std::vector<XPoint>& out) {
    XPoint m{to_short((a.x + b.x) / 2 + rnd(30) - 15), to_short((a.y + b.y) / 2 + rnd(15) - 7)};
    if (depth > 0) {
        subdivide_segment(a, m, depth - 1, out);
        subdivide_segment(m, b, depth - 1, out);
    } else {
        out.push_back(m);
    }
}

void jiggle_points(XPoint* points, int count, int amplitude) {
    for (int i = 0; i < count; i++) {
        points[i].x = to_short(points[i].x - amplitude / 2 + rnd(amplitude));
        points[i].y = to_short(points[i].y - amplitude / 2 + rnd(amplitude));
    }
}

// With life 20 and a g of 3, the bolt goes dark from 7 to 13 frames after its first frame.
void pick_gap_window(Bolt& bolt) {
    int half = bolt.life / 2;
    int g = rnd(half) / 2;
    bolt.gap_start = half - g;
    bolt.gap_end = half + g;
}

} // namespace

int pick_bolt_count() {
    int k = static_cast<int>((random_u32() & 0x7fffffff) % 100);
    if (k < 50) return 1;
    if (k < 75) return 2;
    if (k < 92) return 3;
    return 4;
}

int point_distance(XPoint a, XPoint b) {
    double dx = a.x - b.x, dy = a.y - b.y;
    return static_cast<int>(sqrt(dx * dx + dy * dy));
}

void make_branch(Bolt& bolt, int vertex, XPoint end) {
    XPoint start = bolt.vertices[static_cast<size_t>(vertex)];
    int depth = 1;
    // Branches from higher up the bolt get more points. Depth 3 gives the start and 8 midpoints,
    // which exactly fills the 9 points of a BoltBranch. branch_count must be below 2 on entry.
    if (vertex <= 6)
        depth = 3;
    else if (vertex <= 11 || point_distance(start, end) > 100)
        depth = 2;
    std::vector<XPoint> mids;
    subdivide_segment(start, end, depth, mids);
    // The start and 2^depth midpoints, the last of which gives way to the end.
    BoltBranch& branch = bolt.branches[static_cast<size_t>(bolt.branch_count)];
    branch.count = 0;
    branch.points[static_cast<size_t>(branch.count++)] = start;
    for (XPoint m : mids)
        branch.points[static_cast<size_t>(branch.count++)] = m;
    branch.points[static_cast<size_t>(branch.count - 1)] = end;
    bolt.branch_start[static_cast<size_t>(bolt.branch_count)] = vertex;
    bolt.branch_count++;
}

void generate_bolts(BoltField& field) {
    for (int i = 0; i < field.nbolts; i++) {
        Bolt& bolt = field.bolts[static_cast<size_t>(i)];
        bolt = Bolt{};
        bolt.top = XPoint{to_short(rnd(field.width)), 0};
        bolt.bottom = XPoint{to_short(rnd(field.width)), to_short(field.height)};
        bolt.life = 8 + static_cast<int>(random_u32() & 15);
        pick_gap_window(bolt);
        bolt.amplitude = 14;
        bolt.first_frame = rnd(15) + (i > 0 ? 5 * i : 0);
        bolt.visible = false;
        bolt.width_class = 0;
        std::vector<XPoint> mids;
        // Depth 4 yields 16 points; the last is dropped, as the bottom is kept separately.
        subdivide_segment(bolt.top, bolt.bottom, 4, mids);
        for (int j = 0; j < kBoltVertices; j++)
            bolt.vertices[static_cast<size_t>(j)] = mids[static_cast<size_t>(j)];
        for (int j = 0; j < kBoltVertices && bolt.branch_count < 2; j++)
            if (rnd(100) <= 3)
                make_branch(bolt, j, XPoint{to_short(rnd(field.width)), to_short(field.height)});
    }
}

void jiggle_bolt(Bolt& bolt) {
    jiggle_points(bolt.vertices.data(), kBoltVertices, bolt.amplitude);
    jiggle_points(&bolt.bottom, 1, bolt.amplitude);
    for (int b = 0; b < bolt.branch_count; b++) {
        BoltBranch& branch = bolt.branches[static_cast<size_t>(b)];
        jiggle_points(branch.points.data(), branch.count, bolt.amplitude);
        // Must follow the jiggling of the vertices, so that the branch stays attached to the bolt.
        branch.points[0] =
            bolt.vertices[static_cast<size_t>(bolt.branch_start[static_cast<size_t>(b)])];
    }
    bolt.amplitude = bolt.amplitude < 2 ? 0 : bolt.amplitude - 1;
}

void update_bolt(Bolt& bolt, int frame) {
    if (bolt.amplitude > 0) jiggle_bolt(bolt);
    // Life is not counted down; its first value only shapes the gap. The amplitude starts at 14,
    // loses 1 per frame and regains 1 on every third, so it is 2 after frame 18, 1 after frame 19
    // and 0 in frame 20, where the bolt dies.
    if (bolt.amplitude == 0 && bolt.life > 2) bolt.life = 0;
    if (frame % 3 == 0) bolt.amplitude++;
    const int first = bolt.first_frame;
    // With first 5, gap_start 7 and gap_end 13, the bolt shows in frames 5 to 11, is dark in 12 to
    // 18 and returns at 19. Frame 5 is thin, 6, 11 and 19 are medium.
    bolt.visible =
        (frame >= first && frame < first + bolt.gap_start) || frame > first + bolt.gap_end;
    if (frame == first)
        bolt.width_class = 0;
    else if (frame == first + 1 || frame == first + bolt.gap_start - 1 ||
             frame == first + bolt.gap_end + 1)
        bolt.width_class = 1;
    else
        bolt.width_class = 2;
}

bool any_bolt_alive(const BoltField& field) {
    for (int i = 0; i < field.nbolts; i++)
        if (field.bolts[static_cast<size_t>(i)].life > 0) return true;
    return false;
}

void lightning_start_storm(BoltField& field, int width, int height) {
    field.width = width;
    field.height = height;
    field.nbolts = pick_bolt_count();
    // Reads the size and the bolt count, so these are set first.
    generate_bolts(field);
    field.stage = 0;
}

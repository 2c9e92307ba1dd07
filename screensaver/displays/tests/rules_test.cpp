// The displays' own rules, with the random generator seeded to a fixed value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "attraction_rules.h"
#include "glowblots_rules.h"
#include "lightning_rules.h"
#include "loopcurve_rules.h"
#include "penetrate_rules.h"
#include "ssframework/random.h"
#include "superquadrics_rules.h"
#include "tetrafract_rules.h"
#include "tileshift_rules.h"

// The resource getters of the framework name the class; these tests read no resources.
const char* display_class = "DisplayRules";

namespace {

class Rules : public testing::Test {
  protected:
    // The fixture calls this before every test, so a test draws the same numbers whatever ran
    // before it. An extra draw inside a test shifts the draws that follow it in that test only.
    void SetUp() override { seed_random(12345); }
    // A perfect defender on an 800 by 500 window whose cities have been drawn.
    static void smart_game(PenetrateGame& g) {
        // The reset has to come first: it sets the flag and the starting skill but does not apply
        // the perfect skill by itself, so apply_smart_skill would be overwritten in the other
        // order.
        penetrate_reset(g, 5, 80, "-smart");
        apply_smart_skill(g);
        // The defender needs city positions. Integer division by 6 puts the first city at 133, the
        // second at 266 and the third at 400.
        for (int i = 0; i < kCities; i++)
            g.cities[static_cast<size_t>(i)].x = (i + 1) * 800 / 6;
    }
};

// ---- attraction -------------------------------------------------------------------------------

TEST_F(Rules, AttractionModes) {
    // A null name selects the default mode, whereas an unknown name further down gives an empty
    // result, so a caller can tell a missing setting from a misspelt one.
    EXPECT_EQ(parse_attraction_mode(nullptr), AttractionMode::Balls);
    EXPECT_EQ(parse_attraction_mode("filled-splines"), AttractionMode::FilledSplines);
    EXPECT_EQ(parse_attraction_mode("tails"), AttractionMode::Tails);
    EXPECT_FALSE(parse_attraction_mode("circles"));
    // Two balls cannot span a polygon, so that mode falls back to lines below three balls. Splines
    // are kept even with two.
    EXPECT_EQ(effective_mode(AttractionMode::Polygons, 2), AttractionMode::Lines);
    EXPECT_EQ(effective_mode(AttractionMode::Polygons, 3), AttractionMode::Polygons);
    EXPECT_EQ(effective_mode(AttractionMode::Splines, 2), AttractionMode::Splines);
}

TEST_F(Rules, AttractionBounceOffTheRightEdge) {
    Ball b;
    b.size = 10;
    b.x = 585;
    b.y = 100;
    b.vx = 8;
    // The step would carry the ball from 585 to 593, and its size of 10 would then reach past the
    // edge at 600. It is put back to 589 instead and its velocity turns negative.
    move_ball(b, 1, 600, 480);
    EXPECT_EQ(b.x, 600 - 10 - 1);
    EXPECT_LT(b.vx, 0);
    // The speed limit tests only the positive side.
    Ball fast;
    fast.x = fast.y = 200;
    fast.vx = 11;
    fast.ax = 1;
    move_ball(fast, 1, 600, 480);
    // The acceleration is added before the limit is applied: 11 + 1 = 12, which is then damped to
    // 10.8. The acceleration is cleared as well, so it does not act again on the next move.
    EXPECT_DOUBLE_EQ(fast.vx, 12 * 0.9);
    EXPECT_EQ(fast.ax, 0);
}

TEST_F(Rules, AttractionRadiusAndOrbitStayFiniteOnTinyWindows) {
    // The expected radii fit half the smaller side less 50, never below 1: 480 / 2 - 50 = 190, 150
    // / 2 - 50 = 25, and 60 / 2 - 50 = -20 becomes 1. A setting of 0 takes that value, 100 is used
    // as given, and 500 is too large and falls back to it.
    struct Case {
        int setting, width, height, radius;
    } cases[] = {{0, 600, 480, 190}, {100, 600, 480, 100}, {500, 600, 480, 190},
                 {0, 200, 150, 25},  {0, 90, 60, 1},       {0, 1, 1, 1}};
    for (const Case& c : cases) {
        int r = start_radius(c.setting, c.width, c.height);
        EXPECT_EQ(r, c.radius) << c.width << "x" << c.height;
        std::optional<double> speed = orbit_speed({1000, 1000, 1000, 1000}, r, 0, 0.9);
        // An empty result means that no orbit exists, so this must stop the test before the value
        // is read.
        ASSERT_TRUE(speed);
        EXPECT_TRUE(std::isfinite(*speed));
    }
    // Balls inside the threshold push more than they pull: no orbit.
    EXPECT_FALSE(orbit_speed({1000, 1000, 1000}, 25, 100, 0.9));
}

TEST_F(Rules, AttractionPullAndPush) {
    std::vector<Ball> balls(2);
    // Ball 1 lies to the right of ball 0, so a positive acceleration is a pull and a negative one
    // a push. The distance goes from 300 to 50 and then to 0, against a threshold of 100.
    balls[0].x = 100, balls[1].x = 400, balls[0].y = balls[1].y = 100;
    balls[0].mass = balls[1].mass = 1000;
    ball_acceleration(balls, 0, 100, nullptr);
    EXPECT_GT(balls[0].ax, 0); // far apart: pulled towards the other
    balls[1].x = 150;
    ball_acceleration(balls, 0, 100, nullptr);
    EXPECT_LT(balls[0].ax, 0); // inside the threshold: pushed away
    // At distance zero there is no direction to push in, so only the size of the acceleration is
    // checked, not its sign.
    balls[1].x = 100;
    ball_acceleration(balls, 0, 100, nullptr);
    EXPECT_LE(std::fabs(balls[0].ax), 5); // on top of each other: a bounded jolt
}

// ---- penetrate --------------------------------------------------------------------------------

TEST_F(Rules, PenetrateSmartAndSettings) {
    PenetrateGame g;
    // Both numbers are below their range and are raised to 2. The resets that follow reuse the
    // same game, which shows that an earlier smart flag does not survive an empty or null option.
    penetrate_reset(g, -1, -5, "-smart");
    EXPECT_TRUE(g.smart);
    EXPECT_EQ(g.bgrowth, 2);
    EXPECT_EQ(g.skill.shot_interval, 2);
    penetrate_reset(g, 5, 80, "");
    EXPECT_FALSE(g.smart);
    penetrate_reset(g, 5, 80, nullptr);
    EXPECT_FALSE(g.smart);
    // The perfect skill can be applied to a game whose smart flag is off: the two are independent.
    apply_smart_skill(g);
    EXPECT_EQ(g.skill.aim_spread, 1);
    EXPECT_EQ(g.skill.shot_interval, 30);
}

TEST_F(Rules, PenetrateExplosions) {
    PenetrateGame g;
    penetrate_reset(g, 5, 80, nullptr);
    int e = add_explosion(g, 100, 100, 80, false);
    // The slot is used as an index below, so a refused explosion has to end the test here.
    ASSERT_GE(e, 0);
    // The caught radius is the explosion's largest radius plus the first argument, 80 + 5 = 85,
    // held to 100. The explosion asked to reach 250 is stored with 100, and 100 + 5 is cut back to
    // 100 too.
    EXPECT_EQ(caught_radius(5, g.explosions[static_cast<size_t>(e)]), 85);
    int big = add_explosion(g, 100, 100, 250, false);
    EXPECT_EQ(g.explosions[static_cast<size_t>(big)].max_radius, 100);
    EXPECT_EQ(caught_radius(5, g.explosions[static_cast<size_t>(big)]), 100);
    Explosion& x = g.explosions[static_cast<size_t>(e)];
    x.radius = 10;
    // The test is on squared distance or its equal: offsets 8 and 4 give 80, below 10 * 10. An
    // offset of 12 gives 144, and 9 and 9 give 162, both outside.
    EXPECT_TRUE(within_explosion(x, 108, 104));
    EXPECT_FALSE(within_explosion(x, 112, 100));
    EXPECT_FALSE(within_explosion(x, 109, 109)); // inside the square, outside the circle
    // A full table drops new explosions.
    for (int i = 0; i < kMaxExplosions; i++)
        add_explosion(g, 0, 0, 10, false);
    EXPECT_EQ(add_explosion(g, 0, 0, 10, false), -1);
}

TEST_F(Rules, PenetrateLevels) {
    // The expected rates fall by 5 a level, from 115 at level 1 to 30 at level 18. The missile
    // counts fit 5 + 3 * level up to level 5 and 5 + 8 * level from level 6 on, hence the jump
    // from 20 to 53.
    struct Case {
        int level, missiles, rate;
    } cases[] = {{1, 8, 115}, {5, 20, 95}, {6, 53, 90}, {18, 149, 30}};
    for (const Case& c : cases) {
        int missiles, rate;
        level_counts(c.level, missiles, rate);
        EXPECT_EQ(missiles, c.missiles) << c.level;
        EXPECT_EQ(rate, c.rate) << c.level;
    }
    // Bonus levels come five apart starting at 6. Level 1 would fit the same spacing but is not
    // one of them.
    for (int level : {1, 3, 5, 7, 10})
        EXPECT_FALSE(is_bonus_level(level)) << level;
    for (int level : {6, 11, 16})
        EXPECT_TRUE(is_bonus_level(level)) << level;
}

TEST_F(Rules, PenetrateDifficulty) {
    // A raise starts from a spread of 180, chances of 0 and an interval of 80. At level 1 after
    // one lost game the spread drops by 28 to 152, at level 10 by only 4, and the interval drops
    // by 2 in both. Level 21 and the smart defender are left as they were.
    struct Case {
        int level, lost, spread, lowest, threats, aimed, interval;
        bool smart;
    } cases[] = {
        {1, 1, 180 - 12 - 6 - 10, 6, 7, 7, 78, false},
        {4, 3, 180 - 4 - 6, 6, 7, 7, 78, false},
        {10, 3, 176, 6, 4, 4, 78, false},
        {21, 1, 180, 0, 0, 0, 80, false},
        {1, 1, 180, 0, 0, 0, 80, true},
    };
    for (const Case& c : cases) {
        PenetrateGame g;
        penetrate_reset(g, 5, 80, c.smart ? "-smart" : nullptr);
        g.level = c.level;
        g.games_lost = c.lost;
        raise_difficulty(g);
        EXPECT_EQ(g.skill.aim_spread, c.spread) << c.level;
        EXPECT_EQ(g.skill.lowest_chance, c.lowest) << c.level;
        EXPECT_EQ(g.skill.threats_chance, c.threats) << c.level;
        EXPECT_EQ(g.skill.aimed_aware_chance, c.aimed) << c.level;
        EXPECT_EQ(g.skill.shot_interval, c.interval) << c.level;
    }
    PenetrateGame g;
    penetrate_reset(g, 5, 80, nullptr);
    g.level = 1;
    // Without limits a hundred raises by 2 would take the interval from 80 to -120. The values
    // must stop at a spread of 1, an interval of 30 and a chance of 100.
    for (int i = 0; i < 100; i++)
        raise_difficulty(g);
    EXPECT_EQ(g.skill.aim_spread, 1);
    EXPECT_EQ(g.skill.shot_interval, 30);
    EXPECT_EQ(g.skill.threats_chance, 100);
    penetrate_reset(g, 5, 10, nullptr);
    raise_difficulty(g);
    EXPECT_EQ(g.skill.shot_interval, 10); // a fast initial rate is its own floor
}

TEST_F(Rules, PenetrateNoPointsWithoutCities) {
    PenetrateGame g;
    penetrate_reset(g, 5, 80, nullptr);
    // The high score follows the score within the same call, so nothing else has to be called to
    // update it.
    add_score(g, 100);
    EXPECT_EQ(g.score, 100);
    EXPECT_EQ(g.high_score, 100);
    for (City& c : g.cities)
        c.alive = false;
    // With the last city gone the call still returns normally but adds nothing, so the score stays
    // at 100 instead of reaching 200.
    add_score(g, 100);
    EXPECT_EQ(g.score, 100);
}

TEST_F(Rules, PenetrateTinyWindowsAndFullTables) {
    // Heights down to one pixel leave almost no room for split heights and aiming points, which is
    // where a range could turn empty or a step could become zero.
    for (int height : {1, 2, 3, 10, 40}) {
        PenetrateGame g;
        penetrate_reset(g, 5, 80, nullptr);
        for (int i = 0; i < kCities; i++)
            g.cities[static_cast<size_t>(i)].x = (i + 1) * 20 / 6;
        for (int i = 0; i < 50; i++) {
            // The last argument is the slot of the parent missile, or -1 for a missile of its own.
            // Only the parent's slot is checked; the result for the child is ignored.
            int m = spawn_missile(g, 20, height, -1);
            ASSERT_GE(m, 0);
            EXPECT_LE(g.missiles[static_cast<size_t>(m)].split_height, height);
            spawn_missile(g, 20, height, m); // a child of it
        }
        for (int shot = 0; shot < 200; shot++) {
            bool counts = false;
            int l = fire_interceptor(g, height, counts);
            // A negative slot means that no laser was fired, which is a valid outcome here, so
            // only real lasers are examined.
            if (l < 0) continue;
            const Laser& laser = g.lasers[static_cast<size_t>(l)];
            // Y grows downwards, so a climbing laser needs a negative step. A step of zero would
            // never bring it to its aim.
            EXPECT_LT(laser.step_y, 0) << height;
            EXPECT_TRUE(std::isfinite(laser.tail)) << height;
            // Retiring the laser at once keeps the shots from running out of laser slots.
            g.lasers[static_cast<size_t>(l)].alive = false;
        }
    }
    PenetrateGame g;
    penetrate_reset(g, 5, 80, nullptr);
    // The game was just reset, so the table is empty and takes exactly kMaxMissiles. The next
    // spawn is refused with -1, and missiles alone are enough to count as something in flight.
    for (int i = 0; i < kMaxMissiles; i++)
        ASSERT_GE(spawn_missile(g, 800, 500, -1), 0);
    EXPECT_EQ(spawn_missile(g, 800, 500, -1), -1);
    EXPECT_TRUE(anything_in_flight(g));
}

TEST_F(Rules, PenetrateDefenderAimsAtClimbingHeights) {
    PenetrateGame g;
    smart_game(g);
    int m = spawn_missile(g, 800, 500, -1);
    // Spawning draws the split height at random. Fixing it at 0 keeps the aim from depending on
    // that draw.
    g.missiles[static_cast<size_t>(m)].split_height = 0;
    bool counts = false;
    int l = fire_interceptor(g, 500, counts);
    ASSERT_GE(l, 0);
    EXPECT_TRUE(counts);
    // The missile counts the lasers sent at it. The laser starts at the bottom edge, 500, and must
    // aim above 375, three quarters of the way down.
    EXPECT_EQ(g.missiles[static_cast<size_t>(m)].lasers, 1);
    EXPECT_EQ(g.lasers[static_cast<size_t>(l)].start_y, 500);
    EXPECT_LT(g.lasers[static_cast<size_t>(l)].aim_y, 375);
    // Every city gone: nothing fired, but the shot counts.
    for (City& c : g.cities)
        c.alive = false;
    EXPECT_EQ(fire_interceptor(g, 500, counts), -1);
    EXPECT_TRUE(counts);
}

TEST_F(Rules, PenetrateDefenderTakesTheLowestOfTwoThreats) {
    PenetrateGame g;
    smart_game(g);
    // Two falling missiles, both still high enough to be shot at; the second is further down.
    int upper = spawn_missile(g, 800, 500, -1), lower = spawn_missile(g, 800, 500, -1);
    // Progress and y describe the same position, so both are set together: 0.1 gives y 50 and 0.3
    // gives y 150, which makes the second missile the lower one.
    for (auto [slot, progress] : {std::pair{upper, 0.1f}, std::pair{lower, 0.3f}}) {
        Missile& m = g.missiles[static_cast<size_t>(slot)];
        m.split_height = 0;
        m.progress = progress;
        m.y = static_cast<int>(progress * 500);
    }
    // Repeating the shot shows that the choice does not depend on the random draws.
    for (int shot = 0; shot < 20; shot++) {
        bool counts = false;
        int l = fire_interceptor(g, 500, counts);
        ASSERT_GE(l, 0) << shot;
        EXPECT_EQ(g.lasers[static_cast<size_t>(l)].target, lower) << shot;
        // Both the laser and the missile's count of lasers are cleared, so that the next shot
        // meets the same situation. Otherwise the lower missile would already count as shot at.
        g.lasers[static_cast<size_t>(l)].alive = false;
        g.missiles[static_cast<size_t>(lower)].lasers = 0;
    }
}

// ---- superquadrics ----------------------------------------------------------------------------

TEST_F(Rules, SuperquadricsMeshAndCycles) {
    // The resolution follows the count but is held between 5 and 50, so 3 becomes 5 and 80 becomes
    // 50.
    struct Case {
        int count, n;
    } cases[] = {{3, 5}, {5, 5}, {25, 25}, {50, 50}, {80, 50}};
    for (const Case& c : cases) {
        Superquadric q;
        superquadric_start(q, c.count, 40, false, false, 5);
        EXPECT_EQ(q.resolution, c.n);
        EXPECT_EQ(q.tables.n, c.n);
        // The tables hold one entry more than n because index n itself is read. Entry n repeats
        // entry 1.
        EXPECT_EQ(q.tables.cos_u.size(), static_cast<size_t>(c.n) + 1);
        // The longitude closes the surface.
        EXPECT_DOUBLE_EQ(q.tables.cos_u[static_cast<size_t>(c.n)], q.tables.cos_u[1]);
    }
    Superquadric q;
    superquadric_start(q, 25, 0, false, false, 5);
    // A cycle count of 0 is raised to 1, so a morph has at least one step.
    EXPECT_EQ(q.cycles, 1);
    EXPECT_EQ(randomize_shape(q, false), 15);
    // With one cycle every frame commits a new shape.
    for (int frame = 0; frame < 5; frame++) {
        // The target is copied before the step, because committing it makes room for a new one in
        // q.next.
        ShapeKey next = q.next;
        morph_step(q);
        EXPECT_EQ(q.now.x_exp, next.x_exp);
        EXPECT_EQ(q.now.family, next.family);
        EXPECT_EQ(q.morph, 1);
    }
}

TEST_F(Rules, SuperquadricsMorphBlendsBetweenShapes) {
    Superquadric q;
    superquadric_start(q, 10, 10, false, false, 5);
    // Both keys are copied, since later steps replace them in q.
    const ShapeKey before = q.before, next = q.next;
    morph_step(q); // 9 of 10 still the shape before
    EXPECT_NEAR(q.now.x_exp, 0.9 * before.x_exp + 0.1 * next.x_exp, 1e-9);
    // The first step left morph at 9. Eight more bring it to 1, and the one after that commits the
    // shape.
    for (int i = 0; i < 8; i++)
        morph_step(q);
    morph_step(q); // committed, then a pause of half the cycles
    EXPECT_EQ(q.now.x_exp, next.x_exp);
    EXPECT_EQ(q.morph, -5);
    // The pause counts from -5 up to 0 in five steps, and then the next morph starts again at 10.
    for (int i = 0; i < 5; i++)
        morph_step(q);
    EXPECT_EQ(q.morph, 10);
    EXPECT_GE(q.now.spin, 0);
    EXPECT_LT(q.now.spin, 360);
}

TEST_F(Rules, SuperquadricsPowersAndViewports) {
    // The exact result would be 1e-42, which a double can hold, so the zero shows a deliberate
    // cut-off. The sign is carried around the power, as a plain power of -0.25 to 0.5 is not a
    // number, and 0.001 to -3 would be 1e9 but is capped at 10000.
    EXPECT_EQ(signed_power(1e-21, 2), 0);
    EXPECT_DOUBLE_EQ(signed_power(-0.25, 0.5), -0.5);
    EXPECT_EQ(signed_power(0.001, -3), 10000);
    for (int i = 0; i < 100; i++) {
        // A small window is used whole, even when it is not square. A large one gets a square of
        // at least 200 that lies within the window.
        Viewport v = random_viewport(150, 120);
        EXPECT_EQ(v.x, 0);
        EXPECT_EQ(v.width, 150);
        EXPECT_EQ(v.height, 120);
        Viewport big = random_viewport(1024, 768);
        EXPECT_EQ(big.width, big.height);
        EXPECT_GE(big.width, 200);
        EXPECT_LE(big.x + big.width, 1024);
        EXPECT_LE(big.y + big.height, 768);
    }
}

// ---- tetrafract -------------------------------------------------------------------------------

TEST_F(Rules, TetrafractDepthCycle) {
    // The counter starts at 1 and moves on every (speed + 1)th frame, so speed 2 gives 1, 1, 2.
    // With a maximum of 0 it goes from 1 to 0 and straight back to 1, so the depth shown stays 1.
    struct Case {
        int speed, max_depth;
        std::vector<int> depths; // absolute depth after each frame
    } cases[] = {
        {0, 5, {2, 3, 4, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 4}},
        {0, 0, {1, 1, 1, 1}},
        {2, 3, {1, 1, 2, 2, 2, 3, 3, 3, 2, 2, 2, 1}},
    };
    for (const Case& c : cases) {
        DepthCycle cycle;
        std::vector<int> seen;
        for (size_t i = 0; i < c.depths.size(); i++) {
            depth_cycle_frame(cycle, c.speed, c.max_depth);
            // The counter is negative while the depth falls, so its absolute value is the depth.
            seen.push_back(std::abs(cycle.counter));
        }
        EXPECT_EQ(seen, c.depths) << "speed " << c.speed << " depth " << c.max_depth;
    }
    EXPECT_EQ(clamp_max_depth(20), 10);
    EXPECT_EQ(clamp_max_depth(-4), 0);
    EXPECT_EQ(clamp_max_depth(5), 5);
}

TEST_F(Rules, TetrafractTrianglesAndDrift) {
    std::vector<Triangle> t;
    for (int depth : {0, 1, 3}) {
        tetra_triangles(depth, t);
        // A split turns one tetrahedron into four, and a tetrahedron has four faces: 4 at depth 0,
        // 16 at depth 1 and 256 at depth 3. The vector is reused, so this also checks that old
        // triangles are cleared.
        EXPECT_EQ(t.size(), static_cast<size_t>(4) << (2 * depth)) << depth;
    }
    tetra_triangles(0, t);
    // The four face normals all point the same way through their faces (all out or all in), so
    // culling keeps one consistent side.
    const float centre_z = static_cast<float>(-std::sqrt(3.0) / 24);
    int outward = 0;
    for (const Triangle& f : t) {
        Vec3 n = triangle_normal(f);
        Vec3 c{(f.a.x + f.b.x + f.c.x) / 3, (f.a.y + f.b.y + f.c.y) / 3,
               (f.a.z + f.b.z + f.c.z) / 3 - centre_z};
        // The dot product of normal and face centre is positive when the normal points outwards.
        // The comparison adds 0 or 1, so a mix of directions gives 1 to 3.
        outward += n.x * c.x + n.y * c.y + n.z * c.z > 0;
    }
    EXPECT_TRUE(outward == 0 || outward == 4) << outward;
    Drift d;
    d.vx = 0.2f, d.vy = 0.1f, d.vz = 0.15f;
    // The walls are at 8, 6 and 15. A position may pass its wall by one step before turning, and
    // the steps here are at most 0.2, so half a unit of slack is enough.
    for (int i = 0; i < 2000; i++) {
        drift_step(d);
        EXPECT_LT(std::fabs(d.x), 8.5);
        EXPECT_LT(std::fabs(d.y), 6.5);
        EXPECT_LT(std::fabs(d.z), 15.5);
    }
}

// ---- glowblots --------------------------------------------------------------------------------

TEST_F(Rules, GlowblotsSettings) {
    // The count is held to 1 to 64. Degrees are held to 90 to 5400, and 0 asks for a value taken
    // from the width, here 1200 / 2 = 600.
    EXPECT_EQ(clamp_blot_count(300), 64);
    EXPECT_EQ(clamp_blot_count(0), 1);
    EXPECT_EQ(clamp_blot_count(4), 4);
    EXPECT_EQ(clamp_degrees(50, 600), 90);
    EXPECT_EQ(clamp_degrees(0, 1200), 600);
    EXPECT_EQ(clamp_degrees(9000, 600), 5400);
    EXPECT_EQ(clamp_degrees(360, 600), 360);
}

TEST_F(Rules, GlowblotsStayInsideShortWideWindows) {
    struct Case {
        int width, height;
    } cases[] = {{600, 480}, {200, 150}, {2000, 20}, {1000, 3}, {30, 30}, {1, 1}};
    for (const Case& c : cases) {
        GlowGeometry g = glow_geometry(c.width, c.height);
        EXPECT_GE(g.radius, 1);
        EXPECT_LE(g.ax_min, g.ax_max);
        EXPECT_LE(g.ay_min, g.ay_max);
        // The sine table and the blot's map must be given the same number of degrees, since
        // blot_advance reads that table for this blot.
        const int degrees = clamp_degrees(0, c.width);
        std::vector<double> sine = sine_table(degrees);
        Blot blot;
        ASSERT_TRUE(blot_make_delta_map(blot, g, true, degrees));
        for (int step = 0; step < 3000; step++) {
            int x, y;
            blot_advance(blot, g, sine, x, y);
            ASSERT_GE(x, 0);
            ASSERT_GE(y, 0);
            // A blot wider or taller than the window cannot fit, so the far edge is checked only
            // where it can. The near edges must hold in either case.
            if (g.diameter <= c.width) {
                ASSERT_LE(x + g.diameter, c.width) << c.width;
            }
            if (g.diameter <= c.height) {
                ASSERT_LE(y + g.diameter, c.height) << c.height;
            }
            ASSERT_GE(blot.x_speed, 3);
            ASSERT_LE(blot.x_speed, 4);
        }
    }
    GlowGeometry g = glow_geometry(600, 480);
    EXPECT_EQ(g.diameter, 24);
    Blot plus;
    blot_make_delta_map(plus, g, false, 360);
    EXPECT_EQ(plus.map[static_cast<size_t>(12) * 24 + 12], 8); // next to the centre
    EXPECT_EQ(plus.map[0], 0);                                 // the corner
    // The moved index is held to the palette: 60 + 8 = 68 becomes 63 and 3 - 8 = -5 becomes 0. An
    // index of 64, which stands for no entry found, becomes 63 even with a move of 0.
    EXPECT_EQ(glow_index_step(60, 8, 64), 63);
    EXPECT_EQ(glow_index_step(3, -8, 64), 0);
    EXPECT_EQ(glow_index_step(64, 0, 64), 63);
}

// The same random blots go into an index plane and into a plain picture of pixels that is updated
// by searching the palette. The two must show the same pixels after every round.
TEST_F(Rules, GlowblotsIndexPlaneFollowsThePixelLookup) {
    // The rule the plane stands for, on pixel values: the first entry holding the pixel (the
    // palette size when none does), moved by the map value, held to the palette.
    const std::vector<std::vector<unsigned long>> palettes = {
        {0, 3, 5, 5, 9, 9, 9, 12}, // black first, repeated cells as a full colormap gives
        {5, 5, 7, 9, 7, 12},       // no entry holds the zeroed picture's pixel
        {4},
    };
    const int width = 13, height = 9, d = 6;
    for (const std::vector<unsigned long>& palette : palettes) {
        IndexPlane plane;
        plane_reset(plane, width, height, palette);
        std::vector<unsigned long> picture(static_cast<size_t>(width) * height, 0);
        const int size = static_cast<int>(palette.size());
        for (int round = 0; round < 60; round++) {
            std::vector<signed char> map(static_cast<size_t>(d) * d);
            for (signed char& v : map)
                v = static_cast<signed char>(rnd(19) - 9);
            const int x = rnd(width), y = rnd(height); // squares reach past the edges too
            plane_add_blot(plane, map.data(), d, x, y);
            for (int j = 0; j < d && y + j < height; j++)
                for (int i = 0; i < d && x + i < width; i++) {
                    unsigned long& pixel = picture[static_cast<size_t>(y + j) * width + x + i];
                    // The search returns the first match, so repeated cells lose their place:
                    // index 6 of the first palette holds 9 and is read back as 4. Moving by -1
                    // from there reaches 3, pixel 5, whereas 6 - 1 would still show 9.
                    int index = static_cast<int>(std::find(palette.begin(), palette.end(), pixel) -
                                                 palette.begin());
                    index = glow_index_step(index, map[static_cast<size_t>(j) * d + i], size);
                    pixel = palette[static_cast<size_t>(index)];
                }
            for (size_t k = 0; k < picture.size(); k++) {
                const int index = plane.index[k];
                // An index equal to the palette size marks a pixel that no entry holds. Such a
                // pixel is still the zero of the cleared picture.
                const unsigned long shown = index < size ? palette[static_cast<size_t>(index)] : 0;
                ASSERT_EQ(shown, picture[k]) << "pixel " << k << " after round " << round;
            }
        }
    }
}

// ---- loopcurve --------------------------------------------------------------------------------

TEST_F(Rules, LoopcurveLayersAndDelay) {
    for (int R : {0, 1, 10, 20, 24, 50, 300})
        for (int i = 0; i < 200; i++) {
            std::optional<LoopLayer> layer = loopcurve_layer(R);
            // An empty layer is a valid draw here; the loop below makes sure that such draws do
            // occur.
            if (!layer) continue;
            EXPECT_NE(layer->rolling_radius, 0);
            EXPECT_GE(layer->pen, 100);
            EXPECT_LT(layer->pen, 300);
        }
    // A small fixed radius gives rolling radius 0 for some draws: those layers are skipped.
    int skipped = 0;
    for (int i = 0; i < 400; i++)
        skipped += !loopcurve_layer(10);
    EXPECT_GT(skipped, 0);
    EXPECT_EQ(loopcurve_delay(-1), 0);
    EXPECT_EQ(loopcurve_delay(5), 5);
    // The centre of the rolling circle is 240 - 60 = 180 from the middle. The coordinates are cut
    // to whole pixels, not rounded: x is 399.98 and becomes 399, y is 418.25 and becomes 418.
    XPoint p = loopcurve_point(90, 300, 240, 240, 60, 100);
    // theta 90 degrees; phi = (90 * 240 - 1) / 60 = 359 degrees.
    EXPECT_EQ(
        p.x, static_cast<short>(300 + 180 * std::cos(M_PI / 2) + 100 * std::cos(359 * M_PI / 180)));
    EXPECT_EQ(
        p.y, static_cast<short>(240 + 180 * std::sin(M_PI / 2) + 100 * std::sin(359 * M_PI / 180)));
}

// ---- lightning --------------------------------------------------------------------------------

TEST_F(Rules, LightningStormsLastTwentyOneFrames) {
    for (uint32_t seed = 1; seed <= 20; seed++) {
        // This replaces the fixture's seed, so twenty different storms are followed, and the seed
        // in the failure message is enough to repeat one.
        seed_random(seed);
        BoltField field;
        lightning_start_storm(field, 600, 480);
        ASSERT_GE(field.nbolts, 1);
        ASSERT_LE(field.nbolts, 4);
        // A value of -1 means not dead yet. A bolt that never dies keeps it and fails the final
        // check, while the limit of 40 frames ends the loop.
        std::vector<int> death(static_cast<size_t>(field.nbolts), -1);
        for (int frame = 0; frame < 40 && any_bolt_alive(field); frame++)
            for (int i = 0; i < field.nbolts; i++) {
                Bolt& b = field.bolts[static_cast<size_t>(i)];
                // The flag is read before the update changes it, so it tells what was on show
                // going into this frame.
                bool was_visible = b.visible;
                update_bolt(b, frame);
                if (b.life == 0 && death[static_cast<size_t>(i)] < 0)
                    death[static_cast<size_t>(i)] = frame;
                // A bolt starting at frame 20 or later never shows before it dies.
                if (b.first_frame >= 20) {
                    EXPECT_FALSE(was_visible);
                }
            }
        for (int d : death)
            EXPECT_EQ(d, 20) << "seed " << seed;
    }
}

TEST_F(Rules, LightningBoltsAndBranches) {
    // The count is used as an index, so slot 0 exists only to show that a storm without bolts is
    // never drawn.
    std::array<int, 5> counts{};
    for (int i = 0; i < 2000; i++)
        counts[static_cast<size_t>(pick_bolt_count())]++;
    EXPECT_EQ(counts[0], 0);
    EXPECT_GT(counts[1], counts[2]);
    EXPECT_GT(counts[2], counts[4]);
    EXPECT_GT(counts[4], 0);
    int branches = 0;
    for (int storm = 0; storm < 300; storm++) {
        BoltField field;
        lightning_start_storm(field, 600, 480);
        for (int i = 0; i < field.nbolts; i++) {
            const Bolt& b = field.bolts[static_cast<size_t>(i)];
            EXPECT_GE(b.life, 8);
            EXPECT_LE(b.life, 23);
            EXPECT_LE(b.gap_start, b.gap_end);
            // Bolts start in turn: the second not before frame 5, the fourth not before frame 15.
            EXPECT_EQ(b.first_frame >= 5 * i, true);
            ASSERT_LE(b.branch_count, 2);
            for (int k = 0; k < b.branch_count; k++) {
                const BoltBranch& br = b.branches[static_cast<size_t>(k)];
                int start = b.branch_start[static_cast<size_t>(k)];
                EXPECT_EQ(br.points[0].x, b.vertices[static_cast<size_t>(start)].x);
                // A branch that leaves the bolt at vertex 6 or earlier has 9 points, a later one
                // only 5 or 3. Either way it starts on the bolt and its last point lies on the
                // bottom edge.
                if (start <= 6) {
                    EXPECT_EQ(br.count, 9);
                } else {
                    EXPECT_TRUE(br.count == 5 || br.count == 3);
                }
                EXPECT_EQ(br.points[static_cast<size_t>(br.count - 1)].y, 480);
                branches++;
            }
        }
    }
    // Without a single branch the checks above would pass without having tested anything.
    EXPECT_GT(branches, 0);
}

// ---- tileshift --------------------------------------------------------------------------------

TEST_F(Rules, TileshiftGridLayout) {
    // The space left over is split between both sides: 1024 holds 14 tiles of 70, 980 in all, and
    // half of the remaining 44 gives x0 = 22. A grid setting of 0 becomes tiles of one pixel.
    struct Case {
        int width, height, grid, side, columns, rows, x0, y0;
    } cases[] = {
        {1024, 768, 70, 70, 14, 10, 22, 34},
        {200, 150, 70, 70, 2, 2, 30, 5},
        {50, 30, 70, 30, 1, 1, 10, 0}, // larger than the window: one tile of the smaller side
        {100, 100, 0, 1, 100, 100, 0, 0},
    };
    for (const Case& c : cases) {
        TileGrid g = tile_grid_layout(c.width, c.height, c.grid);
        EXPECT_EQ(g.grid_size, c.side) << c.width;
        EXPECT_EQ(g.columns, c.columns) << c.width;
        EXPECT_EQ(g.rows, c.rows) << c.width;
        EXPECT_EQ(g.x0, c.x0) << c.width;
        EXPECT_EQ(g.y0, c.y0) << c.width;
    }
}

TEST_F(Rules, TileshiftNeverUndoesAMoveOnAFullGrid) {
    // With tiles of 70 the last two windows are a single row of 10 and a single column of 5. There
    // a hole at the end can only go back, so undoing has to be allowed.
    struct Case {
        int width, height;
        bool may_undo;
    } cases[] = {{1024, 768, false}, {140, 140, false}, {700, 70, true}, {70, 350, true}};
    for (const Case& c : cases) {
        TileGrid g = tile_grid_layout(c.width, c.height, 70);
        HoleMove last = HoleMove::Nowhere;
        int undos = 0;
        for (int i = 0; i < 2000; i++) {
            std::optional<TileMove> m = tileshift_choose_move(g);
            ASSERT_TRUE(m);
            ASSERT_GE(m->tiles, 1);
            undos += m->direction == opposite(last);
            last = m->direction;
            tileshift_apply_move(g, *m);
            ASSERT_GE(g.hole_column, 0);
            ASSERT_LT(g.hole_column, g.columns);
            ASSERT_GE(g.hole_row, 0);
            ASSERT_LT(g.hole_row, g.rows);
        }
        if (c.may_undo) {
            EXPECT_GT(undos, 0) << c.width;
        } else {
            EXPECT_EQ(undos, 0) << c.width;
        }
    }
    // A single tile leaves the hole nowhere to go, so the choice is empty and must be tested
    // before use.
    TileGrid single = tile_grid_layout(50, 50, 70);
    EXPECT_FALSE(tileshift_choose_move(single));
}

} // namespace

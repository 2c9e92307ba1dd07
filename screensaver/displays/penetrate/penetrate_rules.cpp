/*
 * Applies the rules of the missile game to a PenetrateGame that the caller passes in. Missiles,
 * lasers and explosions live in fixed tables where a slot is free while its alive flag is false,
 * so slot numbers serve as handles. penetrate_reset comes first and leaves the x of each city at
 * 0, so the cities must be placed before spawn_missile and fire_interceptor read them.
 * fire_interceptor links the tables: it picks a missile by the odds in Skill, counts the laser on
 * it and keeps its slot in the laser.
 */
#include "penetrate_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ssframework/random.h"

namespace {

// Leads the target: the share of the path added to progress shrinks from about 0.49 at launch to
// 0.2 at the end. On a path from 0 to 1000, progress 0 gives about 486 and 0.5 about 843; past
// 0.72 the result lies beyond the end.
double predicted(int start, int end, float progress) {
    return start + (end - start) * (progress + 0.2 + (1 - progress) / 3.5);
}

} // namespace

void penetrate_reset(PenetrateGame& game, int bgrowth, int lrate, const char* smart) {
    game = PenetrateGame{};
    game.bgrowth = bgrowth < 0 ? 2 : bgrowth;
    game.initial_rate = lrate < 0 ? 2 : lrate;
    game.skill.shot_interval = game.initial_rate;
    game.smart = smart && *smart;
    for (City& c : game.cities)
        c.alive = true;
}

int spawn_missile(PenetrateGame& game, int width, int height, int parent) {
    int slot = -1;
    for (int i = 0; i < kMaxMissiles && slot < 0; i++)
        if (!game.missiles[static_cast<size_t>(i)].alive) slot = i;
    if (slot < 0) return -1;
    Missile& m = game.missiles[static_cast<size_t>(slot)];
    m = Missile{};
    m.alive = true;
    m.start_x = rnd(width);
    m.start_y = 0;
    m.end_y = height;
    m.progress = 0;
    m.hue = rnd(360);
    if (m.hue < 50) {
        // Windows under 3 pixels high have no room to split in.
        m.split_height = rnd(static_cast<int>(0.4 * height));
        if (m.split_height < 0.08 * height) m.split_height = 0;
    }
    if (parent < 0) {
        m.city = rnd(kCities);
    } else {
        // The parent must still be alive: a dead one could be the very slot just wiped above.
        const Missile& p = game.missiles[static_cast<size_t>(parent)];
        // Four values for five cities: stepping past the parent's city means a child never shares
        // its target. With parent city 1, the draws 0 to 3 give 0, 2, 2 and 3.
        int city = static_cast<int>(random_u32() & 3);
        if (city == p.city) city++;
        m.city = city;
        m.start_x = p.x;
        m.start_y = p.y;
        m.hue = p.hue;
        if (p.y > 0.4 * height || p.y >= m.split_height) m.split_height = 0;
    }
    m.x = m.start_x;
    m.y = m.start_y;
    m.end_x = game.cities[static_cast<size_t>(m.city)].x + rnd(20) - 10;
    return slot;
}

int add_explosion(PenetrateGame& game, int x, int y, int radius, bool from_laser) {
    for (Explosion& e : game.explosions) {
        if (e.alive) continue;
        e = Explosion{};
        e.alive = true;
        e.x = x;
        e.y = y;
        e.radius = 0;
        e.max_radius = std::min(radius, kMaxExplosionRadius);
        e.growing = true;
        e.from_laser = from_laser;
        return static_cast<int>(&e - game.explosions.data());
    }
    return -1;
}

// The square test keeps the products small for far points, then the circle decides. Both are
// strict, so at radius 0 a point (1, 1) away is inside and one (2, 0) away is not.
bool within_explosion(const Explosion& e, int x, int y) {
    const long reach = e.radius + 2;
    const long dx = std::labs(static_cast<long>(x) - e.x),
               dy = std::labs(static_cast<long>(y) - e.y);
    return dx < reach && dy < reach && dx * dx + dy * dy < reach * reach;
}

int caught_radius(int bgrowth, const Explosion& e) {
    return std::min(bgrowth + e.max_radius, kMaxExplosionRadius);
}

bool any_city_alive(const PenetrateGame& game) {
    for (const City& c : game.cities)
        if (c.alive) return true;
    return false;
}

bool anything_in_flight(const PenetrateGame& game) {
    for (const Missile& m : game.missiles)
        if (m.alive) return true;
    for (const Laser& l : game.lasers)
        if (l.alive) return true;
    for (const Explosion& e : game.explosions)
        if (e.alive) return true;
    return false;
}

// Narrows the missiles step by step to a candidate set, then picks one at random and aims at its
// predicted place. The returns for no city, no laser slot or no candidate leave counts true; only
// an aim that is too low clears it.
int fire_interceptor(PenetrateGame& game, int height, bool& counts) {
    const Skill& skill = game.skill;
    bool threats_only = rnd(100) < skill.threats_chance;
    bool aimed_aware = rnd(100) < skill.aimed_aware_chance;
    const uint32_t r3 = random_u32();
    counts = true;

    int living_cities = 0;
    for (const City& c : game.cities)
        living_cities += c.alive;
    int laser_slot = -1;
    for (int i = 0; i < kMaxLasers && laser_slot < 0; i++)
        if (!game.lasers[static_cast<size_t>(i)].alive) laser_slot = i;
    if (living_cities == 0 || laser_slot < 0) return -1;

    const double line = 0.75 * height;
    auto city_lives = [&](const Missile& m) {
        return game.cities[static_cast<size_t>(m.city)].alive;
    };
    // Falls back to all missiles when none heads for a living city. A threat too far down to
    // become a candidate still holds the restriction, so the shot can then find no target.
    if (threats_only) {
        int threats = 0;
        for (const Missile& m : game.missiles)
            threats += m.alive && m.y <= line && city_lives(m);
        if (threats == 0) threats_only = false;
    }
    std::array<bool, kMaxMissiles> candidate{};
    int count = 0;
    for (size_t i = 0; i < game.missiles.size(); i++) {
        const Missile& m = game.missiles[i];
        if (!m.alive || m.y > line || (threats_only && !city_lives(m))) continue;
        if (predicted(m.start_y, m.end_y, m.progress) < line) {
            candidate[i] = true;
            count++;
        }
    }
    int free_count = 0;
    if (threats_only && aimed_aware)
        for (size_t i = 0; i < candidate.size(); i++)
            free_count += candidate[i] && game.missiles[i].lasers == 0;
    bool noted = false;
    int lowest = 0;
    if (aimed_aware) {
        for (size_t i = 0; i < candidate.size(); i++) {
            if (!candidate[i]) continue;
            const Missile& m = game.missiles[i];
            if (count > 1 && m.lasers > 0 && (m.lasers > 1 || free_count == 0)) {
                candidate[i] = false;
                count--;
                continue;
            }
            if (!noted || m.y > lowest) lowest = m.y;
            noted = true;
        }
    }
    if (noted && static_cast<int>(r3 % 100) < skill.lowest_chance) {
        for (size_t i = 0; i < candidate.size(); i++)
            if (candidate[i] && game.missiles[i].y != lowest) candidate[i] = false;
        // Missiles level with each other may all remain; a count of 1 makes k zero, so the first
        // slot among them is taken.
        count = 1;
    }
    if (count <= 0) return -1;

    int k = rnd(count);
    int chosen = -1;
    for (size_t i = 0; i < candidate.size() && chosen < 0; i++)
        if (candidate[i] && k-- == 0) chosen = static_cast<int>(i);
    if (chosen < 0) return -1;
    int j = rnd(living_cities);
    const City* from = nullptr;
    for (const City& c : game.cities)
        if (c.alive && j-- == 0) from = &c;
    Missile& m = game.missiles[static_cast<size_t>(chosen)];
    const double px = predicted(m.start_x, m.end_x, m.progress);
    const double py = predicted(m.start_y, m.end_y, m.progress);
    // Even a spread of 1 leaves an error of -8 to 7 on each axis; a spread of 180 adds -90 to 89.
    const int spread = std::max(skill.aim_spread, 1);
    int aim_x =
        static_cast<int>(px) + static_cast<int>(random_u32() & 15) - 8 + rnd(spread) - spread / 2;
    int aim_y =
        static_cast<int>(py) + static_cast<int>(random_u32() & 15) - 8 + rnd(spread) - spread / 2;
    // A shot must climb: an aim level with or below the cities would give a laser without a
    // vertical step, whose tail length divides by zero.
    if (py >= line || aim_y >= height) {
        counts = false;
        return -1;
    }
    m.lasers++;
    Laser& l = game.lasers[static_cast<size_t>(laser_slot)];
    l = Laser{};
    l.alive = true;
    l.start_x = l.x = from->x;
    l.start_y = l.y = height;
    l.aim_x = aim_x;
    l.aim_y = aim_y;
    l.step_x = static_cast<float>(aim_x - l.start_x) / 100;
    l.step_y = static_cast<float>(aim_y - l.start_y) / 100;
    l.exact_x = static_cast<float>(l.start_x);
    l.exact_y = static_cast<float>(l.start_y);
    // The number of steps that climb 12 pixels: an aim 500 above the start gives a step_y of -5
    // and a tail of 2.4.
    l.tail = -(12 / l.step_y);
    l.target = chosen;
    return laser_slot;
}

void add_score(PenetrateGame& game, long points) {
    if (!any_city_alive(game)) return;
    game.score += points;
    game.high_score = std::max(game.high_score, game.score);
}

void raise_difficulty(PenetrateGame& game) {
    if (game.smart || game.level > 20) return;
    Skill& s = game.skill;
    s.aim_spread -= game.level <= 2 ? 12 : 4;
    if (game.level <= 5) s.aim_spread -= 6;
    if (game.games_lost <= 2) s.aim_spread -= 10;
    s.aim_spread = std::max(s.aim_spread, 1);
    s.lowest_chance = std::min(s.lowest_chance + 6, 100);
    s.threats_chance = std::min(s.threats_chance + (game.level <= 5 ? 7 : 4), 100);
    s.aimed_aware_chance = std::min(s.aimed_aware_chance + 4 + (game.level <= 5 ? 3 : 0), 100);
    // The floor follows a starting rate below 30, so an initial 20 stays at 20 instead of rising
    // to 30.
    s.shot_interval = std::max(s.shot_interval - 2, std::min(game.initial_rate, 30));
}

// Level 5 gives 20 missiles at rate 95 and level 6 jumps to 53 at rate 90; the rate stops falling
// at level 18.
void level_counts(int level, int& missiles, int& rate) {
    missiles = level * 3 + 5 + (level > 5 ? level * 5 : 0);
    rate = std::max(120 - 5 * level, 30);
}

bool is_bonus_level(int level) {
    return level > 3 && level % 5 == 1;
}

// penetrate_reset only records the smart flag and sets its own skill, so this has to run after it;
// raise_difficulty then leaves these values alone.
void apply_smart_skill(PenetrateGame& game) {
    game.skill.threats_chance = game.skill.aimed_aware_chance = game.skill.lowest_chance = 100;
    game.skill.shot_interval = 30;
    game.skill.aim_spread = 1;
}

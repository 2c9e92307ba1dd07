#pragma once
// The missile-defence game without its drawing: slots, launches, the defender's choice of
// target, explosions catching missiles, scores, levels and the defender's skill.
#include <X11/Xlib.h>
#include <array>

constexpr int kMaxMissiles = 256;
constexpr int kMaxLasers = 128;
constexpr int kMaxExplosions = 512;
constexpr int kCities = 5;
constexpr int kMaxExplosionRadius = 100;
constexpr double kMissileStep = 0.003;

struct Missile {
    bool alive = false;
    int x = 0, y = 0, start_x = 0, start_y = 0, end_x = 0, end_y = 0;
    int city = 0;
    float progress = 0;
    int steps = 0; // steps flown, to retrace the trail
    int lasers = 0;
    int hue = 0;
    int split_height = 0;
    XColor color{};
};

struct Laser {
    bool alive = false;
    int x = 0, y = 0, start_x = 0, start_y = 0, aim_x = 0, aim_y = 0;
    int old[4] = {-1, -1, -1, -1};
    float step_x = 0, step_y = 0;
    float exact_x = 0, exact_y = 0;
    float tail = 0;
    unsigned long pixel = 0;
    int target = -1;
};

struct Explosion {
    bool alive = false;
    int x = 0, y = 0, radius = 0;
    bool from_laser = false;
    int max_radius = 0;
    bool growing = false;
    unsigned long pixel = 0;
};

struct City {
    bool alive = false;
    int x = 0;
    XColor color{};
};

struct Skill {
    int aim_spread = 180;
    int threats_chance = 0;
    int aimed_aware_chance = 0;
    int lowest_chance = 0;
    int shot_interval = 80;
};

struct PenetrateGame {
    std::array<Missile, kMaxMissiles> missiles{};
    std::array<Laser, kMaxLasers> lasers{};
    std::array<Explosion, kMaxExplosions> explosions{};
    std::array<City, kCities> cities{};
    bool started = false; // the first level end only starts level 1
    int level = 0;
    bool bonus_round = false;
    int to_launch = 0;
    int launch_rate = 120;
    long frame = 0, last_shot = 0;
    long score = 0, high_score = 0, next_bonus = 5000;
    int bonuses_given = 0;
    int games_lost = 0;
    std::array<bool, kCities> saved_cities{};
    Skill skill;
    int initial_rate = 80;
    int bgrowth = 5;
    bool smart = false;
};

// Settings as used: negative growth and rates are taken as 2; any non-empty `smart` text makes
// the defender perfect.
void penetrate_reset(PenetrateGame& game, int bgrowth, int lrate, const char* smart);

// Launches a missile (from `parent` when not -1); its slot, or -1 when the table is full.
int spawn_missile(PenetrateGame& game, int width, int height, int parent);
// A new explosion growing to `radius` (at most 100); its slot or -1.
int add_explosion(PenetrateGame& game, int x, int y, int radius, bool from_laser);
bool within_explosion(const Explosion& explosion, int x, int y);
// The size of the explosion a missile caught by `explosion` makes.
int caught_radius(int bgrowth, const Explosion& explosion);

// The defender's shot: the laser's slot or -1; `counts` tells whether the shot counts as made.
int fire_interceptor(PenetrateGame& game, int height, bool& counts);
void add_score(PenetrateGame& game, long points);
bool any_city_alive(const PenetrateGame& game);
bool anything_in_flight(const PenetrateGame& game);
void raise_difficulty(PenetrateGame& game);
// Missiles and launch rate of a normal level.
void level_counts(int level, int& missiles, int& rate);
// Levels at which a bonus round starts (or, when one runs, ends).
bool is_bonus_level(int level);
// The perfect defender of smart mode.
void apply_smart_skill(PenetrateGame& game);

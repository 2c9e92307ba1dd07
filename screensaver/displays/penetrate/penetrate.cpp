// A missile-defence game that plays itself: missiles fall on five cities, an automatic defender
// shoots lasers at them, explosions catch what flies near.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "penetrate_rules.h"
#include "penetrate_trail.h"
#include "ssframework/framework.h"

const char* display_class = "Penetrate";
const char* display_defaults[] = {".background:\tblack", ".foreground:\twhite", "*bgrowth:\t5",
                                  "*lrate:\t80",         "*geometry:\t800x500", nullptr};
XrmOptionDescRec display_options[] = {
    option_row("-bgrowth", ".bgrowth", XrmoptionSepArg),
    option_row("-lrate", ".lrate", XrmoptionSepArg),
    option_row("-smart", ".smart", XrmoptionIsArg),
    {},
};

namespace {

struct Penetrate {
    Display* display = nullptr;
    Window window = 0;
    Colormap colormap = 0;
    PenetrateGame game;
    int width = 0, height = 0;
    XFontStruct* large_font = nullptr;
    XFontStruct* small_font = nullptr;
    // Drawing functions set the colour of draw_gc before they use it, as it is shared; erase_gc
    // keeps the background colour throughout.
    GC draw_gc = nullptr, erase_gc = nullptr;
    unsigned long foreground = 0, background = 0, white = 0, grey = 0, yellow = 0;
};

// A failed allocation falls back to p.white, which must therefore be set beforehand.
unsigned long alloc_rgb(Penetrate& p, unsigned short r, unsigned short g, unsigned short b) {
    XColor c{};
    c.red = r, c.green = g, c.blue = b;
    c.flags = DoRed | DoGreen | DoBlue;
    return XAllocColor(p.display, p.colormap, &c) ? c.pixel : p.white;
}

XFontStruct* load_large_font(Display* display) {
    if (XFontStruct* f = XLoadQueryFont(display, "-*-courier-*-r-*-*-*-380-*-*-*-*-*-*")) return f;
    int n = 0;
    char** names = XListFonts(display, "-*-times-*-*-*-*-80-*-*-*-*-*-*-*", 32767, &n);
    XFontStruct* found = nullptr;
    // Tries the listed names in turn until one loads, as being listed does not guarantee that a
    // font can be loaded.
    for (int i = 0; i < n && !found; i++)
        found = XLoadQueryFont(display, names[i]);
    if (names) XFreeFontNames(names);
    return found;
}

void penetrate_init(Penetrate& p) {
    XWindowAttributes xgwa;
    XGetWindowAttributes(p.display, p.window, &xgwa);
    p.colormap = xgwa.colormap;
    p.width = xgwa.width;
    p.height = xgwa.height;
    std::optional<std::string> smart = res_string("smart", "String");
    penetrate_reset(p.game, res_integer("bgrowth", "Integer"), res_integer("lrate", "Integer"),
                    smart ? smart->c_str() : nullptr);
    p.large_font = load_large_font(p.display);
    // Both fonts are required, because the text functions dereference them without a check.
    if (!p.large_font) {
        fprintf(stderr, "%s: Can't find a large font.", program_name);
        exit(1);
    }
    p.small_font = XLoadQueryFont(p.display, "-*-times-*-r-*-*-*-180-*-*-*-*-*-*");
    if (!p.small_font) {
        fprintf(stderr, "%s: Can't load Times font.", program_name);
        exit(1);
    }
    // A first white, so that alloc_rgb has a fallback when it allocates the proper one below.
    p.white = WhitePixelOfScreen(xgwa.screen);
    p.foreground = res_pixel("foreground", "Foreground", p.display, p.colormap);
    p.background = res_pixel("background", "Background", p.display, p.colormap);
    p.white = alloc_rgb(p, 65535, 65535, 65535);
    for (City& c : p.game.cities) {
        c.color.red = 65535, c.color.green = 34952, c.color.blue = 4369;
        c.color.pixel = mono_display ? p.foreground : alloc_rgb(p, 65535, 34952, 4369);
    }
    p.grey = mono_display ? p.foreground : alloc_rgb(p, 43690, 43690, 43690);
    p.yellow = mono_display ? p.foreground : alloc_rgb(p, 65535, 65535, 0);
    XGCValues gcv{};
    gcv.foreground = p.foreground;
    gcv.background = p.background;
    p.draw_gc = XCreateGC(p.display, p.window, GCForeground | GCBackground, &gcv);
    gcv.foreground = p.background;
    p.erase_gc = XCreateGC(p.display, p.window, GCForeground | GCBackground, &gcv);
    XClearWindow(p.display, p.window);
}

void set_width(Penetrate& p, GC gc, int width) {
    XSetLineAttributes(p.display, gc, static_cast<unsigned>(width), LineSolid, CapButt, JoinMiter);
}

// Here c.x is the middle of the city and p.height its ground line; next_level changes p.height for
// a moment to draw a city elsewhere.
void draw_city(Penetrate& p, const City& c) {
    XSetForeground(p.display, p.draw_gc, c.color.pixel);
    XFillRectangle(p.display, p.window, p.draw_gc, c.x - 30, p.height - 40, 60, 40);
    XFillRectangle(p.display, p.window, p.draw_gc, c.x - 20, p.height - 50, 10, 10);
    XFillRectangle(p.display, p.window, p.draw_gc, c.x + 10, p.height - 50, 10, 10);
}

void draw_cities(Penetrate& p) {
    for (int i = 0; i < kCities; i++) {
        City& c = p.game.cities[static_cast<size_t>(i)];
        if (!c.alive) continue;
        // Positions follow the current width: 800 pixels put the cities at 133, 266, 400, 533 and
        // 666. A dead city is skipped and keeps its last position.
        c.x = (i + 1) * p.width / 6;
        draw_city(p, c);
    }
}

void draw_score(Penetrate& p) {
    char text[64];
    const int h = p.small_font->ascent + p.small_font->descent;
    // Wipes a strip across the whole width, so old digits vanish, but so do the feet of the
    // cities; the regular draw_cities calls restore them.
    XFillRectangle(p.display, p.window, p.erase_gc, 0, p.height - h, static_cast<unsigned>(p.width),
                   static_cast<unsigned>(h));
    XSetFont(p.display, p.draw_gc, p.small_font->fid);
    XSetForeground(p.display, p.draw_gc, p.grey);
    snprintf(text, sizeof text, "%ld", p.game.score);
    int w = XTextWidth(p.small_font, text, static_cast<int>(strlen(text)));
    XDrawString(p.display, p.window, p.draw_gc, p.width - w - 10, p.height - p.small_font->descent,
                text, static_cast<int>(strlen(text)));
    snprintf(text, sizeof text, "%ld", p.game.high_score);
    XDrawString(p.display, p.window, p.draw_gc, 10, p.height - p.small_font->descent, text,
                static_cast<int>(strlen(text)));
}

void add_points(Penetrate& p, long points) {
    add_score(p.game, points);
    draw_score(p);
}

void show_centred(Penetrate& p, const char* text, int y) {
    XSetFont(p.display, p.draw_gc, p.large_font->fid);
    XSetForeground(p.display, p.draw_gc, p.game.cities[0].color.pixel);
    int w = XTextWidth(p.large_font, text, static_cast<int>(strlen(text)));
    XDrawString(p.display, p.window, p.draw_gc, p.width / 2 - w / 2, y, text,
                static_cast<int>(strlen(text)));
    XSync(p.display, False);
}

void wait_us(Penetrate& p, unsigned long microseconds) {
    XSync(p.display, False);
    sleep_microseconds(microseconds);
}

// Closes the finished level and sets up the next; the game's first call only sets level 1 and its
// missile counts. Otherwise it settles the bonus, shows the result, tallies the cities, restarts a
// lost game, and then raises the level or switches the bonus round on or off.
void next_level(Penetrate& p) {
    PenetrateGame& g = p.game;
    if (!g.started) {
        g.started = true;
        g.level = 1;
    } else {
        bool bonus_due = g.score >= g.next_bonus;
        if (bonus_due) {
            g.bonuses_given++;
            // The gap widens with each bonus: from 5000 the threshold moves to 10000, then 20000,
            // then 35000.
            g.next_bonus += static_cast<long>(g.bonuses_given) * 5000;
        }
        // Surviving cities are noted here and marked dead, so that the tally below can bring them
        // back on screen one at a time.
        std::array<bool, kCities> counted{};
        if (g.bonus_round) {
            for (int i = 0; i < kCities; i++)
                g.cities[static_cast<size_t>(i)].alive = g.saved_cities[static_cast<size_t>(i)];
        } else {
            for (int i = 0; i < kCities; i++) {
                City& c = g.cities[static_cast<size_t>(i)];
                counted[static_cast<size_t>(i)] = c.alive;
                c.alive = false;
            }
        }
        int living = 0;
        for (int i = 0; i < kCities; i++)
            living += g.cities[static_cast<size_t>(i)].alive || counted[static_cast<size_t>(i)];
        XClearWindow(p.display, p.window);
        char text[64];
        // A bonus that is due saves a game with no cities left, because it revives one below.
        const bool game_over = living == 0 && !bonus_due;
        if (g.bonus_round)
            snprintf(text, sizeof text, "Bonus Round Over");
        else if (game_over)
            snprintf(text, sizeof text, "GAME OVER");
        else
            snprintf(text, sizeof text, "Level %d Cleared", g.level);
        show_centred(p, text, p.height / 2);
        wait_us(p, 1000000);
        if (!g.bonus_round && (living > 0 || bonus_due)) {
            XFillRectangle(p.display, p.window, p.erase_gc, 0, p.height - 100,
                           static_cast<unsigned>(p.width), 100);
            // Works on a copy, so the real city keeps its position.
            City sample = g.cities[0];
            sample.x = p.width / 2 - 80;
            const int y = static_cast<int>(0.7 * p.height);
            const int saved_height = p.height;
            p.height = y + 40; // the sample city stands on the line of the tally
            draw_city(p, sample);
            p.height = saved_height;
            snprintf(text, sizeof text, "X %ld", static_cast<long>(g.level) * 100);
            XSetFont(p.display, p.draw_gc, p.large_font->fid);
            XDrawString(p.display, p.window, p.draw_gc, p.width / 2, y + 20, text,
                        static_cast<int>(strlen(text)));
            for (int i = 0; i < kCities; i++) {
                if (!counted[static_cast<size_t>(i)]) continue;
                g.cities[static_cast<size_t>(i)].alive = true;
                // Each surviving city earns 100 points times the level, so three cities after
                // level 4 bring 1200.
                add_points(p, static_cast<long>(g.level) * 100);
                draw_cities(p);
                wait_us(p, 500000);
            }
        }
        if (game_over) {
            wait_us(p, 3000000);
            g.games_lost++;
            raise_difficulty(g);
            for (City& c : g.cities)
                c.alive = true;
            // Level 0 becomes 1 at the increment below, which starts the new game.
            g.level = 0;
            g.score = 0;
            g.next_bonus = 5000;
            g.bonuses_given = 0;
            draw_cities(p);
        }
        // Counted again, as the tally or a restart may have changed the cities.
        int alive = 0;
        for (const City& c : g.cities)
            alive += c.alive;
        if (bonus_due && alive < kCities) {
            // Chooses the k-th dead city. With cities 1 and 4 dead, k is 1 or 2, and k = 2 revives
            // city 4. After the match k drops below 0, so no second city is revived. With every
            // city alive the bonus passes without effect.
            int k = static_cast<int>(random_u32() % static_cast<unsigned>(kCities - alive)) + 1;
            for (City& c : g.cities)
                if (!c.alive && --k == 0) c.alive = true;
            show_centred(p, "Bonus City", p.height / 4);
            wait_us(p, 1000000);
        }
        // Leaves the bottom 100 pixels, where the cities stand.
        XFillRectangle(p.display, p.window, p.erase_gc, 0, 0, static_cast<unsigned>(p.width),
                       static_cast<unsigned>(std::max(p.height - 100, 0)));
        // The level stays put when a bonus round ends. The same bonus level is then found again
        // below, and the flag tells its second visit from its first.
        if (!g.bonus_round) g.level++;
        if (g.level == 1) g.next_bonus = 5000;
        if (is_bonus_level(g.level)) {
            if (!g.bonus_round) {
                g.bonus_round = true;
                // The bonus round sets its own counts; at a level of 5 this would be 5 * 10 + 20 =
                // 70 missiles.
                g.to_launch = g.level * 10 + 20;
                g.launch_rate = 10;
                for (int i = 0; i < kCities; i++)
                    g.saved_cities[static_cast<size_t>(i)] = g.cities[static_cast<size_t>(i)].alive;
                show_centred(p, "Bonus Round", p.height / 2);
                wait_us(p, 1000000);
                XClearWindow(p.display, p.window);
            } else {
                g.bonus_round = false;
                draw_cities(p);
            }
        }
    }
    // Skipped in a bonus round, whose counts would otherwise be overwritten.
    if (!g.bonus_round) level_counts(g.level, g.to_launch, g.launch_rate);
    // Frame 0 makes the next penetrate_step run its start-of-level block.
    g.frame = 0;
}

// A parent of -1 asks for a fresh missile; otherwise it is the index of the missile that splits. A
// negative slot means none was created, and nothing more is done.
void launch(Penetrate& p, int parent) {
    int slot = spawn_missile(p.game, p.width, p.height, parent);
    if (slot < 0) return;
    Missile& m = p.game.missiles[static_cast<size_t>(slot)];
    if (mono_display) {
        m.color.pixel = p.foreground;
        return;
    }
    hsv_to_rgb16(m.hue, 1, 1, m.color.red, m.color.green, m.color.blue);
    m.color.pixel = alloc_rgb(p, m.color.red, m.color.green, m.color.blue);
}

// Flies each living missile, then decides its end: the ground or the first explosion that holds
// it. Either way it leaves an explosion in its own colour and its trail is erased.
void move_missiles(Penetrate& p) {
    PenetrateGame& g = p.game;
    for (size_t i = 0; i < g.missiles.size(); i++) {
        Missile& m = g.missiles[i];
        if (!m.alive) continue;
        XSetForeground(p.display, p.draw_gc, m.color.pixel);
        missile_fly(p.display, p.window, p.draw_gc, m);
        if (m.split_height && m.y > m.split_height) {
            // Cleared before the launch, so a missile splits only once; 0 means no split.
            m.split_height = 0;
            launch(p, static_cast<int>(i));
        }
        int radius = 0;
        if (m.y >= p.height) {
            m.alive = false;
            City& c = g.cities[static_cast<size_t>(m.city)];
            if (c.alive) {
                c.alive = false;
                // A hit city gets its own larger explosion, beside the missile's blast of 40.
                // Without a free slot the city still dies, only unseen.
                int e = add_explosion(g, c.x, p.height, 80, false);
                if (e >= 0) g.explosions[static_cast<size_t>(e)].pixel = c.color.pixel;
            }
            radius = 40;
        } else {
            for (const Explosion& e : g.explosions) {
                if (!e.alive || !within_explosion(e, m.x, m.y)) continue;
                m.alive = false;
                add_points(p, 100);
                radius = caught_radius(g.bgrowth, e);
                // Stopping at the first match scores a missile once, even where explosions
                // overlap.
                break;
            }
        }
        if (!m.alive) {
            int e = add_explosion(g, m.x, m.y, radius, false);
            if (e >= 0) g.explosions[static_cast<size_t>(e)].pixel = m.color.pixel;
            missile_erase_trail(p.display, p.window, p.erase_gc, m);
        }
    }
}

// Each laser is erased at its old place, moved one step and drawn again. It dies above its aim
// point or inside an explosion, and leaves an explosion itself.
void move_lasers(Penetrate& p) {
    PenetrateGame& g = p.game;
    for (Laser& l : g.lasers) {
        if (!l.alive) continue;
        // Both GCs get the same width, so that erasing covers what was drawn. They are shared, so
        // the width goes back to 1 below.
        set_width(p, p.erase_gc, 2);
        set_width(p, p.draw_gc, 2);
        // -1 marks a laser that has not been drawn yet.
        if (l.old[0] != -1)
            XDrawLine(p.display, p.window, p.erase_gc, l.old[0], l.old[1], l.old[2], l.old[3]);
        // The position is summed in the exact fields and rounded only for drawing, so fractions of
        // a step are not lost.
        l.exact_x += l.step_x;
        l.exact_y += l.step_y;
        l.x = static_cast<int>(l.exact_x);
        l.y = static_cast<int>(l.exact_y);
        int tx = static_cast<int>(l.exact_x - l.step_x * l.tail);
        int ty = static_cast<int>(l.exact_y - l.step_y * l.tail);
        XSetForeground(p.display, p.draw_gc, p.yellow);
        XDrawLine(p.display, p.window, p.draw_gc, l.x, l.y, tx, ty);
        l.old[0] = l.x, l.old[1] = l.y, l.old[2] = tx, l.old[3] = ty;
        // Lasers climb, and y grows downwards, so a smaller y means that the aim has been passed.
        bool dies = l.y < l.aim_y;
        // Explosions count only in the upper 80 percent, above y 400 in a window 500 high. Those
        // made by lasers are left out, so lasers do not set each other off.
        if (!dies && l.y < 0.8 * p.height)
            for (const Explosion& e : g.explosions)
                if (e.alive && !e.from_laser && within_explosion(e, l.x, l.y)) dies = true;
        if (dies) {
            l.alive = false;
            // Releases this laser's claim on its target; the test keeps the count from going below
            // 0.
            if (l.target >= 0 && g.missiles[static_cast<size_t>(l.target)].lasers > 0)
                g.missiles[static_cast<size_t>(l.target)].lasers--;
            // old was refreshed a moment ago, so this removes the line just drawn.
            XDrawLine(p.display, p.window, p.erase_gc, l.old[0], l.old[1], l.old[2], l.old[3]);
            int e = add_explosion(g, l.x, l.y, 40, true);
            if (e >= 0) g.explosions[static_cast<size_t>(e)].pixel = p.yellow;
        }
        set_width(p, p.erase_gc, 1);
        set_width(p, p.draw_gc, 1);
    }
}

void animate_explosions(Penetrate& p) {
    // Explosions move on odd frames only, which halves their speed.
    if (p.game.frame % 2 == 0) return;
    for (Explosion& e : p.game.explosions) {
        if (!e.alive) continue;
        // Growing adds one ring per turn and shrinking erases the same rings from the outside in.
        // With a maximum of 40, ring 40 is the last one drawn and the first one erased.
        if (e.growing) {
            e.radius++;
            if (e.radius >= e.max_radius) e.growing = false;
            XSetForeground(p.display, p.draw_gc, e.pixel);
            XDrawArc(p.display, p.window, p.draw_gc, e.x - e.radius, e.y - e.radius,
                     static_cast<unsigned>(2 * e.radius), static_cast<unsigned>(2 * e.radius), 0,
                     360 * 64);
        } else {
            XDrawArc(p.display, p.window, p.erase_gc, e.x - e.radius, e.y - e.radius,
                     static_cast<unsigned>(2 * e.radius), static_cast<unsigned>(2 * e.radius), 0,
                     360 * 64);
            if (--e.radius <= 0) e.alive = false;
        }
    }
}

// Advances the game by one frame: launches missiles or ends the level, lets the defender shoot,
// then moves missiles, lasers and explosions in that order.
void penetrate_step(Penetrate& p) {
    PenetrateGame& g = p.game;
    XWindowAttributes xgwa;
    XGetWindowAttributes(p.display, p.window, &xgwa);
    // The size is read every frame, so the game follows a resized window; the lower bound of 1
    // guards against an empty one.
    p.width = std::max(xgwa.width, 1);
    p.height = std::max(xgwa.height, 1);
    if (g.frame == 0) {
        if (g.smart) apply_smart_skill(g);
        // Later levels are started by the level end below; only the game's first frame starts
        // one here, so that no level is skipped.
        if (!g.started) next_level(p);
        draw_score(p);
    }
    g.frame++;
    if (g.to_launch > 0) {
        // Gives a chance of one in launch_rate per frame, so a rate of 10 launches every tenth
        // frame on average. The count drops whether or not launch found a slot.
        if (random_u32() % static_cast<unsigned>(std::max(g.launch_rate, 1)) == 0) {
            launch(p, -1);
            g.to_launch--;
        }
    } else if (!anything_in_flight(g)) {
        handle_pending_events(p.display);
        wait_us(p, 1000000);
        next_level(p);
        return;
    }
    if (g.frame - g.last_shot >= g.skill.shot_interval) {
        bool counts = false;
        int slot = fire_interceptor(g, p.height, counts);
        if (slot >= 0) g.lasers[static_cast<size_t>(slot)].pixel = p.yellow;
        // fire_interceptor reports through counts whether the shot restarts the waiting interval,
        // separately from whether it filled a slot.
        if (counts) g.last_shot = g.frame;
    }
    XSync(p.display, False);
    handle_pending_events(p.display);
    sleep_microseconds(10000);
    // Repairs cities that erased trails, lasers, explosions or the score strip have painted over.
    if (g.frame % 8 == 0) draw_cities(p);
    move_missiles(p);
    move_lasers(p);
    animate_explosions(p);
}

} // namespace

void display_run(Display* display, Window window) {
    Penetrate p;
    p.display = display;
    p.window = window;
    penetrate_init(p);
    // Runs for ever, so the fonts, GCs and colours are kept for the life of the program.
    for (;;)
        penetrate_step(p);
}

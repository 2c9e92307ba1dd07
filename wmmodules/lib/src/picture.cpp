/*
 * Turns an icon name into pixmaps: the name is searched along colon-separated directories, the
 * file found is read as an XPM with an optional colour reduction, and a bitmap read is tried when
 * that fails. The display and colormap captured by CapturePictureColormap are shared by the colour
 * parsing and the XPM reader, so the capture has to come before any colour limiting. The path
 * string passes from the search to the finished picture, which frees it when it is destroyed.
 */
#include "wmlib/picture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "picture_state.h"
#include "wmlib/support.h"

namespace {

// Null until the first capture; until then color_to_rgb parses nothing and only prints its
// message.
Display* PictureSaveDisplay = nullptr;
Colormap PictureCMap = 0;

struct LimitColor {
    const char* name;
    XColor color;
};

// Row order matters: a limit of n uses the first n rows, and among equally near colours the
// earlier row wins.
LimitColor LimitColorTable[LIMIT_TABLE_SIZE] = {
    {"white", {}},         {"black", {}},          {"grey", {}},         {"green", {}},
    {"blue", {}},          {"red", {}},            {"cyan", {}},         {"yellow", {}},
    {"magenta", {}},       {"DodgerBlue", {}},     {"SteelBlue", {}},    {"chartreuse", {}},
    {"wheat", {}},         {"turquoise", {}},      {"CadetBlue", {}},    {"gray87", {}},
    {"CornflowerBlue", {}}, {"YellowGreen", {}},   {"NavyBlue", {}},     {"MediumBlue", {}},
    {"plum", {}},          {"aquamarine", {}},     {"orchid", {}},       {"ForestGreen", {}},
    {"lightyellow", {}},   {"brown", {}},          {"orange", {}},       {"red3", {}},
    {"HotPink", {}},       {"LightBlue", {}},      {"gray47", {}},       {"pink", {}},
    {"red4", {}},          {"violet", {}},         {"purple", {}},       {"gray63", {}},
    {"gray94", {}},        {"plum1", {}},          {"PeachPuff", {}},    {"maroon", {}},
    {"lavender", {}},      {"salmon", {}},         {"blue4", {}},        {"PaleGreen4", {}},
    {"#AA7700", {}},       {"#11EE88", {}},        {"#884466", {}},      {"#CC8888", {}},
    {"#EECC44", {}},       {"#AAAA44", {}},        {"#FF1188", {}},      {"#992299", {}},
    {"#CCFFAA", {}},       {"#664400", {}},        {"#AADD99", {}},      {"#66CCFF", {}},
    {"#CC2299", {}},       {"#FF11CC", {}},        {"#11CC99", {}},      {"#AA77AA", {}},
    {"#EEBB77", {}},
};
// Set after the first pass, so the parsed values stay those of the colormap captured at that time,
// even if another is captured later.
bool LimitTableParsed = false;

char* CopyOf(const char* s) {
    const size_t n = std::strlen(s);
    auto* p = static_cast<char*>(safemalloc(static_cast<int>(n + 1)));
    std::memcpy(p, s, n + 1);
    return p;
}

// Squared distance with each channel scaled from 0..65535 to 0..100: black to white gives 3 * 100
// * 100 = 30000.
double ColorDistance(const XColor& a, const XColor& b) {
    auto sq = [](unsigned short c1, unsigned short c2) {
        const double d = (static_cast<double>(c2) - static_cast<double>(c1)) / 655.35;
        return d * d;
    };
    return sq(a.red, b.red) + sq(a.green, b.green) + sq(a.blue, b.blue);
}

} // namespace

namespace wmlib_internal {
Display* PictureDisplay() { return PictureSaveDisplay; }
Colormap PictureColormap() { return PictureCMap; }
} // namespace wmlib_internal

void CapturePictureColormap(Display* display, Window window) {
    XWindowAttributes attributes;
    PictureSaveDisplay = display;
    PictureCMap = XGetWindowAttributes(display, window, &attributes)
                      ? attributes.colormap
                      : DefaultColormap(display, DefaultScreen(display));
}

const char* LimitColorName(int i) {
    return i >= 0 && i < LIMIT_TABLE_SIZE ? LimitColorTable[i].name : nullptr;
}

// For "x.xpm" along "/a:/b" the order is /a/x.xpm, /a/x.xpm.gz, /b/x.xpm, /b/x.xpm.gz; the first
// one that access() grants with `mode` is returned, and the caller frees it.
char* LocateFileOnPath(const char* name, const char* path, int mode) {
    if (!name) return nullptr;
    if (name[0] == '/' || !path || !*path) return CopyOf(name);
    const size_t room = std::strlen(path) + std::strlen(name) + 5;   // '/', ".gz", terminator
    auto* candidate = static_cast<char*>(safemalloc(static_cast<int>(room)));
    const char* p = path;
    for (;;) {
        const char* colon = std::strchr(p, ':');
        const size_t n = colon ? static_cast<size_t>(colon - p) : std::strlen(p);
        std::snprintf(candidate, room, "%.*s/%s", static_cast<int>(n), p, name);
        if (access(candidate, mode) == 0) return candidate;
        // Appended in place; the next round's snprintf rewrites the whole buffer.
        std::strcat(candidate, ".gz");
        if (access(candidate, mode) == 0) return candidate;
        if (!colon) break;
        p = colon + 1;
    }
    std::free(candidate);
    return nullptr;
}

void color_to_rgb(const char* name, XColor* color) {
    int rc = 0;
    if (PictureSaveDisplay && name)
        rc = XParseColor(PictureSaveDisplay, PictureCMap, name, color);
    if (!rc) std::fprintf(stderr, "color_to_rgb: can't parse color %s, rc %d\n", name ? name : "", rc);
}

void LimitXpmColors(XpmImage* image, int color_limit) {
    if (color_limit <= 0 || !image) return;
    if (!LimitTableParsed) {
        for (auto& row : LimitColorTable) color_to_rgb(row.name, &row.color);
        LimitTableParsed = true;
    }
    // A limit of 4 leaves white, black, grey and green; a limit of 100 is cut to 61.
    const int rows = color_limit < LIMIT_TABLE_SIZE ? color_limit : LIMIT_TABLE_SIZE;
    for (unsigned int i = 0; i < image->ncolors; ++i) {
        XpmColor& entry = image->colorTable[i];
        // An entry may give only monochrome or grey names; there is nothing here to replace.
        if (!entry.c_color) continue;
        if (strcasecmp(entry.c_color, "none") == 0) continue;
        // Zeroed because a failed parse leaves it untouched: an unknown colour is then matched as
        // black.
        XColor wanted{};
        color_to_rgb(entry.c_color, &wanted);
        double best = 1e20;
        int index = 0;
        for (int j = 0; j < rows; ++j) {
            const double d = ColorDistance(wanted, LimitColorTable[j].color);
            if (d < best) {
                best = d;
                index = j;
                // A score of 100 is a difference of 10 in one channel on the 0..100 scale. The
                // first row this close is taken, even if a later one is nearer.
                if (best <= 100.0) break;
            }
        }
        std::free(entry.c_color);   // the XPM library allocated it with malloc
        // The replacement must be a heap block of its own, since XpmFreeXpmImage later frees it
        // with the image.
        entry.c_color = CopyOf(LimitColorTable[index].name);
    }
}

Picture* ReadPictureFile(Display* display, Window drawable, char* fullpath, int color_limit) {
    auto* p = static_cast<Picture*>(safemalloc(sizeof(Picture)));
    std::memset(p, 0, sizeof *p);
    p->count = 1;
    // Stored without a copy; the failure path below frees only the record, so the caller still
    // owns the string.
    p->name = fullpath;

    XpmImage image;
    if (XpmReadFileToXpmImage(fullpath, &image, nullptr) == XpmSuccess) {
        if (color_limit > 0) LimitXpmColors(&image, color_limit);
        XpmAttributes attributes{};
        attributes.valuemask = XpmColormap | XpmCloseness | XpmReturnAllocPixels;
        attributes.colormap =
            PictureCMap ? PictureCMap : DefaultColormap(display, DefaultScreen(display));
        // When an exact colour cannot be allocated, Xpm may use an existing one within this
        // distance, on a scale of 0 to 65535.
        attributes.closeness = 40000;
        const int rc = XpmCreatePixmapFromXpmImage(display, drawable, &image, &p->picture,
                                                   &p->mask, &attributes);
        if (rc == XpmSuccess) {
            p->width = image.width;
            p->height = image.height;
            p->depth = static_cast<unsigned>(DefaultDepthOfScreen(DefaultScreenOfDisplay(display)));
            XpmFreeXpmImage(&image);
            // Releases the pixel list that XpmReturnAllocPixels requested, not the colours
            // themselves.
            XpmFreeAttributes(&attributes);
            return p;
        }
        XpmFreeXpmImage(&image);
        XpmFreeAttributes(&attributes);
        // The bitmap attempt starts from a record without pixmaps.
        p->picture = p->mask = 0;
    }
    int x_hot, y_hot;
    if (XReadBitmapFile(display, drawable, fullpath, &p->width, &p->height, &p->picture, &x_hot,
                        &y_hot) != BitmapSuccess) {
        std::free(p);
        return nullptr;
    }
    p->depth = 0;
    p->mask = 0;
    return p;
}

Picture* FindAndLoadPicture(Display* display, Window drawable, const char* iconpath,
                            const char* pixmappath, const char* name, int color_limit) {
    // An empty pixmap path would hand back the bare name as if found and hide the icon path.
    char* path = pixmappath && *pixmappath ? LocateFileOnPath(name, pixmappath, R_OK) : nullptr;
    // With a null or empty icon path this yields an untested copy of the name, so the read below
    // decides whether the file exists.
    if (!path) path = LocateFileOnPath(name, iconpath, R_OK);
    if (!path) return nullptr;
    Picture* p = ReadPictureFile(display, drawable, path, color_limit);
    // A failed read did not take the path over.
    if (!p) std::free(path);
    return p;
}

void DestroyPicture(Display* display, Picture* picture) {
    if (!picture) return;
    // Bitmaps have no mask, and freeing pixmap 0 would raise an X error.
    if (picture->picture) XFreePixmap(display, picture->picture);
    if (picture->mask) XFreePixmap(display, picture->mask);
    std::free(picture->name);
    std::free(picture);
}

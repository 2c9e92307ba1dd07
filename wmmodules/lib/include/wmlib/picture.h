#pragma once
// Icons from files: search along colon-separated paths, XPM with colour limiting, bitmap fallback.
#include <X11/Xlib.h>
#include <X11/xpm.h>

struct Picture {
    Picture* next;
    char* name;          // full path; the picture owns it
    Pixmap picture;
    Pixmap mask;         // 0 for a bitmap or an XPM without transparency
    unsigned int depth;  // screen depth for an XPM, 0 for a bitmap
    unsigned int width;
    unsigned int height;
    unsigned int count;  // references, 1 on creation
};

// Remembers the display and the colormap of `window` for all colour work of this library.
void CapturePictureColormap(Display* display, Window window);

// A new full path of `name` along `path` (also trying name + ".gz"), or null. An absolute name,
// or a null or empty path, gives a copy of the name untested.
char* LocateFileOnPath(const char* name, const char* path, int mode);

// Reads an XPM (colour-limited when limit > 0) or else an X bitmap. Takes ownership of `fullpath`
// on success only.
Picture* ReadPictureFile(Display* display, Window drawable, char* fullpath, int color_limit);

// Searches the pixmap path, then the icon path, and reads what it finds.
Picture* FindAndLoadPicture(Display* display, Window drawable, const char* iconpath,
                            const char* pixmappath, const char* name, int color_limit);

// Replaces every colour of the image by the nearest of the first min(limit, 61) table colours.
void LimitXpmColors(XpmImage* image, int color_limit);

// XParseColor in the captured colormap; on failure a message and `color` left as it was.
void color_to_rgb(const char* name, XColor* color);

// Releases what ReadPictureFile made (pixmaps, name, record). Callers that share pictures
// decrement `count` first and release at zero.
void DestroyPicture(Display* display, Picture* picture);

inline constexpr int LIMIT_TABLE_SIZE = 61;
// Name of row `i` of the colour limit table.
const char* LimitColorName(int i);

// huewarp: maps each colour channel of an RGB drawable through a sine or cosine curve, or leaves
// it alone, as a procedure of the host image program.
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <cstring>
#include <vector>

#include "huewarp_core.h"
#include "huewarp_dialog.h"

namespace {

using namespace huewarp;

// Everything one run works on.
struct HueWarpRun {
    // Obtained in run() and detached there on each way out that follows.
    GimpDrawable* drawable = nullptr;
    int tile_width = 0, tile_height = 0;
    int img_width = 0, img_height = 0, img_bpp = 0;
    // Half-open bounds: the pixel at x2 or y2 is already outside, so width and height are plain
    // differences.
    int sel_x1 = 0, sel_y1 = 0, sel_x2 = 0, sel_y2 = 0;
    PreviewSize preview{};
    GimpTile* tile = nullptr; // kept referenced between single-pixel reads
    // Position of the kept tile in the tile grid, -1 while none is held.
    int tile_col = -1, tile_row = -1;
    GimpPDBStatusType status = GIMP_PDB_SUCCESS;
    HueWarpSettings settings;
};

// Registers the procedure with the host. The order of the nine entries is the calling convention:
// run() reads the drawable from param[2] and the six settings from param[3] to param[8], so a
// change here needs the same change there.
void query() {
    static const GimpParamDef args[] = {
        {GIMP_PDB_INT32, const_cast<gchar*>("run_mode"),
         const_cast<gchar*>("Interactive, non-interactive")},
        {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Input image")},
        {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"), const_cast<gchar*>("Input drawable")},
        {GIMP_PDB_INT8, const_cast<gchar*>("redstretch"),
         const_cast<gchar*>("Red component stretching factor (0-128)")},
        {GIMP_PDB_INT8, const_cast<gchar*>("greenstretch"),
         const_cast<gchar*>("Green component stretching factor (0-128)")},
        {GIMP_PDB_INT8, const_cast<gchar*>("bluestretch"),
         const_cast<gchar*>("Blue component stretching factor (0-128)")},
        {GIMP_PDB_INT8, const_cast<gchar*>("redmode"),
         const_cast<gchar*>("Red application mode (0:SIN;1:COS;2:NONE)")},
        {GIMP_PDB_INT8, const_cast<gchar*>("greenmode"),
         const_cast<gchar*>("Green application mode (0:SIN;1:COS;2:NONE)")},
        {GIMP_PDB_INT8, const_cast<gchar*>("bluemode"),
         const_cast<gchar*>("Blue application mode (0:SIN;1:COS;2:NONE)")},
    };
    gimp_install_procedure(HUEWARP_PROC, "HueWarp Color Transformation Plug-In",
                           "No help yet. Just try it and you'll see!", "The huewarp authors",
                           "The huewarp authors", "1th May 1997", "Hue Warp", "RGB*", GIMP_PLUGIN,
                           G_N_ELEMENTS(args), 0, args, nullptr);
    // Today's host wants the label and the menu it goes into given apart; the entry ends up at
    // <Image>/Filters/Colors/Hue Warp as before.
    gimp_plugin_menu_register(HUEWARP_PROC, "<Image>/Filters/Colors");
}

// Takes over settings saved earlier in the session. If nothing is stored, the size differs or the
// bytes are refused by huewarp_load, the settings keep the values they came with.
void load_stored(HueWarpSettings& settings) {
    const gint size = gimp_get_data_size(HUEWARP_PROC);
    // Has to come before the fetch, which copies the stored block whole into a buffer of exactly
    // this size.
    if (size != static_cast<gint>(sizeof(HueWarpStored))) return;
    std::uint8_t bytes[sizeof(HueWarpStored)];
    gimp_get_data(HUEWARP_PROC, bytes);
    if (auto loaded = huewarp_load(bytes)) settings = *loaded;
}

// Reads one pixel through the kept tile, so neighbouring reads do not fetch a tile each. It writes
// img_bpp bytes, and the caller's buffer must have room for them. Points outside the image read as
// zeros.
void huewarp_get_pixel(HueWarpRun& r, int x, int y, std::uint8_t* pixel) {
    if (x < 0 || y < 0 || x >= r.img_width || y >= r.img_height) {
        std::memset(pixel, 0, r.img_bpp);
        return;
    }
    const int col = x / r.tile_width;
    const int row = y / r.tile_height;
    if (!r.tile || col != r.tile_col || row != r.tile_row) {
        // The old tile is let go before the next is referenced, so at most one is held at a time.
        if (r.tile) gimp_tile_unref(r.tile, FALSE);
        r.tile = gimp_drawable_get_tile(r.drawable, FALSE, row, col);
        gimp_tile_ref(r.tile);
        r.tile_col = col;
        r.tile_row = row;
    }
    // Rows are ewidth pixels apart, the tile's real width, which is smaller at the right edge. In
    // an image 100 wide with 64x64 tiles and 3 bytes a pixel, point (70, 65) lies in a tile 36
    // wide, at (6 + 1 * 36) * 3 = 126. Using the nominal 64 would read the wrong pixel.
    const std::size_t offset =
        (std::size_t(x % r.tile_width) + std::size_t(y % r.tile_height) * r.tile->ewidth) *
        r.img_bpp;
    std::memcpy(pixel, r.tile->data + offset, r.img_bpp);
}

// Does nothing harmful when no tile is held, and resets the position so that the next read fetches
// afresh.
void release_kept_tile(HueWarpRun& r) {
    if (r.tile) gimp_tile_unref(r.tile, FALSE);
    r.tile = nullptr;
    r.tile_col = r.tile_row = -1;
}

// Shows the dialog, which edits r.settings in place and reads image pixels through the callback.
// Zero means the run is to stop without touching the image.
int run_dialog(HueWarpRun& r) {
    gimp_ui_init("huewarp", TRUE);
    const SelectionBounds bounds{r.sel_x1, r.sel_y1, r.sel_x2, r.sel_y2};
    const int flag = huewarp_dialog(r.settings, bounds, [&r](int x, int y, std::uint8_t rgb[3]) {
        // Room for any pixel size, so a drawable of fewer than three bytes reads as dark.
        std::uint8_t pixel[8] = {};
        // The dialog opens before run() checks for RGB, so other pixel sizes can get here.
        huewarp_get_pixel(r, x, y, pixel);
        std::memcpy(rgb, pixel, 3);
    });
    // The last tile read for the preview is still referenced and must be given back before the
    // drawable is processed or detached.
    release_kept_tile(r);
    return flag;
}

// Maps the selection's bounding rectangle row by row. It reads from the drawable and writes to its
// shadow tiles, so the original stays intact until the merge at the end.
void process_selection(HueWarpRun& r) {
    const int w = r.sel_x2 - r.sel_x1;
    const int h = r.sel_y2 - r.sel_y1;
    // With nothing to map, this leaves before any shadow tile or undo step is made.
    if (w <= 0 || h <= 0) return;
    // The curves depend only on the settings, so they are worked out once and looked up for each
    // pixel.
    const HueWarpTables tables = huewarp_tables(r.settings);
    std::vector<guchar> src_row(std::size_t(w) * r.img_bpp);
    std::vector<guchar> dest_row(src_row.size());
    GimpPixelRgn src, dest;
    gimp_pixel_rgn_init(&src, r.drawable, 0, 0, r.img_width, r.img_height, FALSE, FALSE);
    // The two TRUE flags mark the tiles as changed and direct the writes to the shadow copy; the
    // source region above uses neither.
    gimp_pixel_rgn_init(&dest, r.drawable, 0, 0, r.img_width, r.img_height, TRUE, TRUE);
    for (int y = r.sel_y1; y < r.sel_y2; ++y) {
        gimp_pixel_rgn_get_row(&src, src_row.data(), r.sel_x1, y, w);
        huewarp_map_row(tables, src_row.data(), dest_row.data(), std::size_t(w), r.img_bpp);
        gimp_pixel_rgn_set_row(&dest, dest_row.data(), r.sel_x1, y, w);
        // Not each row yields a value; the host is told only when there is one.
        if (auto done = huewarp_progress(y, r.sel_y1, r.sel_y2)) gimp_progress_update(*done);
    }
    // The order matters: the flush sends the changed tiles to the host, the merge applies them
    // with an undo step, and the update then marks the rectangle for redrawing.
    gimp_drawable_flush(r.drawable);
    gimp_drawable_merge_shadow(r.drawable->drawable_id, TRUE);
    gimp_drawable_update(r.drawable->drawable_id, r.sel_x1, r.sel_y1, w, h);
}

void run(const gchar*, gint nparams, const GimpParam* param, gint* nreturn_vals,
         GimpParam** return_vals) {
    // Static because the caller reads the values through the pointer after this function has
    // returned.
    static GimpParam values[1];
    HueWarpRun r;
    *nreturn_vals = 1;
    *return_vals = values;
    values[0].type = GIMP_PDB_STATUS;

    // The host always passes the whole set; anything shorter cannot even name a drawable.
    if (nparams < 3) {
        values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
        return;
    }
    const auto run_mode = static_cast<GimpRunMode>(param[0].data.d_int32);
    r.drawable = gimp_drawable_get(param[2].data.d_drawable);
    r.tile_width = gimp_tile_width();
    r.tile_height = gimp_tile_height();
    r.img_width = static_cast<int>(r.drawable->width);
    r.img_height = static_cast<int>(r.drawable->height);
    r.img_bpp = static_cast<int>(r.drawable->bpp);
    gimp_drawable_mask_bounds(r.drawable->drawable_id, &r.sel_x1, &r.sel_y1, &r.sel_x2, &r.sel_y2);
    r.preview = huewarp_preview_size(r.sel_x1, r.sel_y1, r.sel_x2, r.sel_y2);

    switch (run_mode) {
    case GIMP_RUN_INTERACTIVE:
        load_stored(r.settings);
        // On cancel the status is still success: declining the dialog is not an error, and the
        // image is unchanged.
        if (!run_dialog(r)) {
            values[0].data.d_status = r.status;
            gimp_drawable_detach(r.drawable);
            return;
        }
        break;
    case GIMP_RUN_NONINTERACTIVE:
        // Three leading parameters plus six settings. Any other count is a calling error, and the
        // drawable is left alone.
        if (nparams != 9) {
            r.status = GIMP_PDB_CALLING_ERROR;
        } else {
            // INT8 travels unsigned; callers have always meant it as signed.
            r.settings.redstretch = static_cast<gint8>(param[3].data.d_int8);
            // For example, a byte of 255 is taken as -1, while 127 stays 127.
            r.settings.greenstretch = static_cast<gint8>(param[4].data.d_int8);
            r.settings.bluestretch = static_cast<gint8>(param[5].data.d_int8);
            r.settings.redmode = static_cast<gint8>(param[6].data.d_int8);
            r.settings.greenmode = static_cast<gint8>(param[7].data.d_int8);
            r.settings.bluemode = static_cast<gint8>(param[8].data.d_int8);
        }
        break;
    // Repeats the settings of the last completed dialog run, or the defaults if there was none.
    case GIMP_RUN_WITH_LAST_VALS:
        load_stored(r.settings);
        break;
    }

    if (r.status == GIMP_PDB_SUCCESS) {
        if (!gimp_drawable_is_rgb(r.drawable->drawable_id)) {
            r.status = GIMP_PDB_EXECUTION_ERROR;
        } else {
            gimp_progress_init("HueWarp: Transforming ...");
            // Room for one row of tiles from the source and one from the shadow, as the rows are
            // read and written across the image. At 640 pixels and tiles of 64 this gives 2 * 10 +
            // 2 = 22.
            gimp_tile_cache_ntiles(2 * (r.img_width / r.tile_width) + 2);
            process_selection(r);
            // A script may call several procedures in turn, so in that mode refreshing the
            // displays is left to the caller.
            if (run_mode != GIMP_RUN_NONINTERACTIVE) gimp_displays_flush();
            // Settings are remembered only after a dialog run that got as far as processing;
            // scripted calls do not disturb them.
            if (run_mode == GIMP_RUN_INTERACTIVE) {
                const HueWarpStored stored = huewarp_store(r.settings);
                gimp_set_data(HUEWARP_PROC, &stored, sizeof stored);
            }
        }
    }
    values[0].data.d_status = r.status;
    gimp_drawable_detach(r.drawable);
}

} // namespace

// The two empty slots are the optional init and quit hooks. MAIN() refers to this structure by
// name, so it must stay PLUG_IN_INFO.
const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, query, run};

// The library's macro supplies the program's main function, which hands control to query or run as
// the host asks.
MAIN()

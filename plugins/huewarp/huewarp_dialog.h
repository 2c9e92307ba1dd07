#pragma once
// The interactive run's dialog: a live preview of the selection, a stretch scale and entry and a
// sine/cosine/none choice per channel. Plain GTK 2; the host's connection is set up by the caller.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <gtk/gtk.h>

#include "huewarp_core.h"

namespace huewarp {

struct SelectionBounds {
    int x1, y1, x2, y2; // x2 and y2 exclusive
};

// Fills rgb with the first three bytes of the drawable pixel at (x, y); zeros outside it.
using PixelReader = std::function<void(int x, int y, std::uint8_t rgb[3])>;

struct HueWarpDialog;

struct HueWarpChannel {
    HueWarpDialog* dlg = nullptr;
    double* stretch = nullptr;
    std::int32_t* mode = nullptr;
    GtkObject* adjustment = nullptr;
    GtkWidget* scale = nullptr;
    GtkWidget* entry = nullptr;
    gulong entry_changed = 0;
    GtkWidget* radio[3] = {}; // sine, cosine, none
    bool* flag[3] = {};       // the do_... flags behind them
};

struct HueWarpDialog {
    HueWarpSettings* settings = nullptr;
    PreviewSize size{};
    std::vector<std::uint8_t> source;      // sampled selection, size.width x size.height RGB
    std::vector<std::uint8_t> transformed; // what the preview shows
    bool do_redsinus = false, do_redcosinus = false, do_rednone = false;
    bool do_greensinus = false, do_greencosinus = false, do_greennone = false;
    bool do_bluesinus = false, do_bluecosinus = false, do_bluenone = false;
    HueWarpChannel channel[3];
    GtkWidget* maindlg = nullptr;
    GtkWidget* preview = nullptr;
    GtkWidget* ok = nullptr;
    GtkTooltips* tips = nullptr;
    GtkWidget* logodlg = nullptr;
    int run = 0; // set by OK
};

// Builds and shows the dialog over `settings` (which it edits in place) and draws the preview.
// GTK must be initialised.
std::unique_ptr<HueWarpDialog> huewarp_dialog_open(HueWarpSettings& settings,
                                                   const SelectionBounds& bounds,
                                                   const PixelReader& read_pixel);
// Runs the main loop until the dialog is gone, then tidies up; returns the run flag.
int huewarp_dialog_main(HueWarpDialog& dlg);
// Both of the above: 1 after OK, else 0.
int huewarp_dialog(HueWarpSettings& settings, const SelectionBounds& bounds,
                   const PixelReader& read_pixel);

void huewarp_preview_redraw(HueWarpDialog& dlg);
void huewarp_logo_dialog(HueWarpDialog& dlg);

} // namespace huewarp

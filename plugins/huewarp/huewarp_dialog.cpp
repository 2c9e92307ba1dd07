/*
 * Builds and runs the window in which a user tunes the three channel curves while a small sample
 * of the selection is recoloured. huewarp_dialog_open samples the selection once, ties each
 * channel's widgets to fields of the caller's settings and shows the window; huewarp_dialog_main
 * then runs the loop and releases what is left. The scale, entry and mode handlers write straight
 * into those settings and call huewarp_preview_redraw, which maps the stored sample afresh.
 * Widgets and handlers hold raw pointers into the HueWarpDialog, so it must outlive them and stay
 * at one address.
 */
#include "huewarp_dialog.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace huewarp {

namespace {

// mode_tip is indexed by radio position, which matches the values of HueWarpMode: 0 sine, 1
// cosine, 2 none.
struct ChannelText {
    const char* label;
    const char* frame;
    const char* intensity_tip;
    const char* mode_tip[3];
};

const ChannelText kChannelText[3] = {
    {"R",
     "Red:",
     "Change intensity of the red channel",
     {"Use sine-function for red component", "Use cosine-function for red component",
      "Red channel: use linear mapping instead of any trigonometrical function"}},
    {"G",
     "Green:",
     "Change intensity of the green channel",
     {"Use sine-function for green component", "Use cosine-function for green component",
      "Green channel: use linear mapping instead of any trigonometrical function"}},
    {"B",
     "Blue:",
     "Change intensity of the blue channel",
     {"Use sine-function for blue component", "Use cosine-function for blue component",
      "Blue channel: use linear mapping instead of any trigonometrical function"}},
};
const char* const kModeLabel[3] = {"Sine", "Cosine", "None"};

// Upper end of the scale and of what an entry accepts. At this stretch a curve spans the whole
// byte range: for value 128 the cosine is 1, so (1 + 1) * 128 = 256, which huewarp_channel lowers
// to 255.
constexpr double kStretchMax = 128.0;

// Shows value without letting the entry's own handler see the change. The text is rounded to two
// decimals, so an unblocked handler would store the rounded number: 63.456 would come back as
// 63.46. ch.entry_changed must already hold the id of a connected handler.
void set_entry_text(HueWarpChannel& ch, double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%0.2f", value);
    g_signal_handler_block(ch.entry, ch.entry_changed);
    gtk_entry_set_text(GTK_ENTRY(ch.entry), text);
    g_signal_handler_unblock(ch.entry, ch.entry_changed);
}

void on_scale_changed(GtkAdjustment* adj, gpointer data) {
    auto& ch = *static_cast<HueWarpChannel*>(data);
    const double value = gtk_adjustment_get_value(adj);
    // on_entry_changed also leads here, having stored its number before moving the adjustment. The
    // values are then equal, and returning keeps the text being typed from being reformatted, such
    // as 5 turning into 5.00 under the cursor.
    if (value == *ch.stretch) return;
    *ch.stretch = value;
    set_entry_text(ch, value);
    huewarp_preview_redraw(*ch.dlg);
}

// Only text that is a number through and through counts; half-typed or stray text is left alone
// until it becomes one.
bool parse_stretch(const char* text, double& out) {
    // strtod skips leading blanks and stops at the first character it cannot use, so "12.5 " gives
    // 12.5, while "12x" and empty text are refused and out keeps its value. It reads the decimal
    // separator of the current locale, the same one snprintf writes in set_entry_text.
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text) return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    // strtod accepts words such as inf and nan, and turns 1e999 into infinity. A NaN has to be
    // stopped here, because it would slip through the range test in on_entry_changed, where every
    // comparison with it is false.
    if (*end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

void on_entry_changed(GtkEntry* entry, gpointer data) {
    auto& ch = *static_cast<HueWarpChannel*>(data);
    double value = 0;
    if (!parse_stretch(gtk_entry_get_text(entry), value)) return;
    // Out-of-range text stays in the entry while the settings keep the last accepted number:
    // typing 200 stores 2, then 20, and ignores the final step.
    if (value == *ch.stretch || value < 0.0 || value > kStretchMax) return;
    *ch.stretch = value;
    gtk_adjustment_set_value(GTK_ADJUSTMENT(ch.adjustment), value);
    huewarp_preview_redraw(*ch.dlg);
}

// Turns one channel's three flags into its mode. Switching radio buttons emits "toggled" twice,
// once for the button going off and once for the one going on, so between the two calls the flags
// can be all false. The mode is then left as it was, and the second call settles it.
void recompute_mode(std::int32_t& mode, bool sinus, bool cosinus, bool none) {
    if (sinus)
        mode = MODE_SINE;
    else if (cosinus)
        mode = MODE_COSINE;
    else if (none)
        mode = MODE_NONE;
}

void on_mode_toggled(GtkToggleButton* button, gpointer data) {
    auto& dlg = *static_cast<HueWarpDialog*>(data);
    // build_channel_row attached this pointer to the button; it names the do_... flag the button
    // stands for, which lets one handler serve all nine buttons.
    auto* flag = static_cast<bool*>(g_object_get_data(G_OBJECT(button), "huewarp-flag"));
    *flag = gtk_toggle_button_get_active(button);
    HueWarpSettings& s = *dlg.settings;
    // The button does not tell which channel it belongs to, so all three are recomputed. A channel
    // whose flags have not changed ends up with the mode it had.
    recompute_mode(s.redmode, dlg.do_redsinus, dlg.do_redcosinus, dlg.do_rednone);
    recompute_mode(s.greenmode, dlg.do_greensinus, dlg.do_greencosinus, dlg.do_greennone);
    recompute_mode(s.bluemode, dlg.do_bluesinus, dlg.do_bluecosinus, dlg.do_bluenone);
    huewarp_preview_redraw(dlg);
}

void on_ok(GtkWidget*, gpointer data) {
    auto& dlg = *static_cast<HueWarpDialog*>(data);
    // Set before the destroy call, which runs on_main_destroy and asks the loop to quit. Leaving
    // the window in another way keeps run at 0.
    dlg.run = 1;
    gtk_widget_destroy(dlg.maindlg);
}

// Nothing is put back here: the handlers have already edited the settings in place, so the caller
// must go by the run flag to know whether to use them.
void on_cancel(GtkWidget*, gpointer data) {
    gtk_widget_destroy(static_cast<HueWarpDialog*>(data)->maindlg);
}

void on_about(GtkWidget*, gpointer data) {
    huewarp_logo_dialog(*static_cast<HueWarpDialog*>(data));
}

// Clearing the pointers tells the rest of the code that the widgets are gone:
// huewarp_preview_redraw stops drawing, and huewarp_dialog_main does not enter a loop that no
// window could end.
void on_main_destroy(GtkWidget*, gpointer data) {
    auto& dlg = *static_cast<HueWarpDialog*>(data);
    dlg.maindlg = nullptr;
    dlg.preview = nullptr;
    gtk_main_quit();
}

// Needs dlg.maindlg and dlg.tips to exist already. The can-default flag has to be set for
// gtk_widget_grab_default to work on the button later.
GtkWidget* action_button(HueWarpDialog& dlg, const char* label, const char* tip,
                         GCallback handler) {
    GtkWidget* button = gtk_button_new_with_label(label);
    gtk_widget_set_can_default(button, TRUE);
    g_signal_connect(button, "clicked", handler, &dlg);
    gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dlg.maindlg)->action_area), button, TRUE, TRUE, 0);
    gtk_tooltips_set_tip(dlg.tips, button, tip, nullptr);
    gtk_widget_show(button);
    return button;
}

// Fills one table row for channel c. The channel's dlg, stretch and flag pointers must be set
// beforehand, since the widgets take their first state through them.
void build_channel_row(HueWarpDialog& dlg, GtkWidget* table, int c) {
    HueWarpChannel& ch = dlg.channel[c];
    const ChannelText& text = kChannelText[c];
    // Row 0 holds the preview, so channels 0 to 2 use rows 1 to 3.
    const int row = c + 1;

    GtkWidget* label = gtk_label_new(text.label);
    gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
    gtk_table_attach(GTK_TABLE(table), label, 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
    gtk_widget_show(label);

    // The last argument, the page size, must stay 0: GTK limits the value to upper minus page
    // size, so a page of 1 would stop the scale at 127.
    ch.adjustment = gtk_adjustment_new(*ch.stretch, 0.0, kStretchMax, 1.0, 1.0, 0.0);
    ch.scale = gtk_hscale_new(GTK_ADJUSTMENT(ch.adjustment));
    gtk_widget_set_size_request(ch.scale, 200, -1);
    gtk_scale_set_draw_value(GTK_SCALE(ch.scale), FALSE);
    gtk_scale_set_digits(GTK_SCALE(ch.scale), 3);
    gtk_range_set_update_policy(GTK_RANGE(ch.scale), GTK_UPDATE_CONTINUOUS);
    g_signal_connect(ch.adjustment, "value_changed", G_CALLBACK(on_scale_changed), &ch);
    gtk_table_attach(GTK_TABLE(table), ch.scale, 1, 2, row, row + 1,
                     GtkAttachOptions(GTK_EXPAND | GTK_FILL), GTK_FILL, 0, 0);
    gtk_tooltips_set_tip(dlg.tips, ch.scale, text.intensity_tip, nullptr);
    gtk_widget_show(ch.scale);

    ch.entry = gtk_entry_new();
    gtk_widget_set_size_request(ch.entry, 45, -1);
    // Return in an entry applies, as it would on the OK button.
    gtk_entry_set_activates_default(GTK_ENTRY(ch.entry), TRUE);
    // Connected before the first text is set, because set_entry_text blocks the handler by this
    // id.
    ch.entry_changed = g_signal_connect(ch.entry, "changed", G_CALLBACK(on_entry_changed), &ch);
    set_entry_text(ch, *ch.stretch);
    gtk_table_attach(GTK_TABLE(table), ch.entry, 2, 3, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
    gtk_tooltips_set_tip(dlg.tips, ch.entry, text.intensity_tip, nullptr);
    gtk_widget_show(ch.entry);

    GtkWidget* frame = gtk_frame_new(text.frame);
    GtkWidget* box = gtk_hbox_new(FALSE, 2);
    gtk_container_set_border_width(GTK_CONTAINER(box), 2);
    gtk_container_add(GTK_CONTAINER(frame), box);
    // A radio button made without a group starts active. For a cosine channel the sine button is
    // therefore on until the second pass activates cosine, which switches sine off and emits
    // "toggled" on the way.
    GSList* group = nullptr;
    for (int m = 0; m < 3; ++m) {
        GtkWidget* radio = gtk_radio_button_new_with_label(group, kModeLabel[m]);
        group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(radio));
        ch.radio[m] = radio;
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(radio), *ch.flag[m]);
        g_object_set_data(G_OBJECT(radio), "huewarp-flag", ch.flag[m]);
        gtk_tooltips_set_tip(dlg.tips, radio, text.mode_tip[m], nullptr);
        gtk_box_pack_start(GTK_BOX(box), radio, FALSE, FALSE, 0);
        gtk_widget_show(radio);
    }
    // Handlers go on only once every button holds its first state, so building the group does
    // not rewrite the mode.
    for (GtkWidget* radio : ch.radio)
        g_signal_connect(radio, "toggled", G_CALLBACK(on_mode_toggled), &dlg);
    gtk_table_attach(GTK_TABLE(table), frame, 3, 4, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
    gtk_widget_show(box);
    gtk_widget_show(frame);
}

void set_tip_colours(GtkTooltips* tips) {
    // The tip window and its label are created on demand; forcing them now gives the colour calls
    // below widgets to work on.
    gtk_tooltips_force_window(tips);
    GdkColor background{0, 61669, 59113, 35979};
    GdkColor black{0, 0, 0, 0};
    gtk_widget_modify_bg(tips->tip_window, GTK_STATE_NORMAL, &background);
    gtk_widget_modify_fg(tips->tip_label, GTK_STATE_NORMAL, &black);
}

// Three waves, one per channel, over a soft hue ramp: the plug-in in a picture.
GtkWidget* make_logo() {
    constexpr int w = 96, h = 64;
    GtkWidget* preview = gtk_preview_new(GTK_PREVIEW_COLOR);
    gtk_preview_size(GTK_PREVIEW(preview), w, h);
    std::vector<guchar> row(w * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            guchar* p = &row[x * 3];
            // Stretches the 96 columns over the full input range: x = 0 gives 0 and x = 95 gives
            // 95 * 255 / 95 = 255.
            const int v = x * 255 / (w - 1);
            // With a stretch of 64 the curve runs from 0 to 128, so adding 96 gives 96 to 224 and
            // stays within a byte.
            p[0] = static_cast<guchar>(huewarp_channel(v, 64.0, MODE_COSINE) + 96);
            p[1] = static_cast<guchar>(huewarp_channel(v, 64.0, MODE_SINE) + 96);
            p[2] = static_cast<guchar>(160 + y);
            for (int c = 0; c < 3; ++c) {
                const int curve = huewarp_channel(v, 32.0, c == 0 ? MODE_COSINE : MODE_SINE);
                // Blue uses the same sine curve as green but mirrored, so that the two waves do
                // not coincide.
                const int phase = c == 2 ? 63 - curve : curve;
                // Rows count downwards, so h - 1 - phase puts larger values higher up. The
                // tolerance of 1 makes each wave three rows thick: a phase of 32 is centred on row
                // 31 and covers rows 30 to 32. Where waves cross, the later channel overwrites the
                // earlier one.
                if (std::abs(h - 1 - phase - y) <= 1) {
                    p[0] = p[1] = p[2] = 0;
                    p[c] = 255;
                }
            }
        }
        gtk_preview_draw_row(GTK_PREVIEW(preview), row.data(), 0, y, w);
    }
    return preview;
}

// Without this reset, the next About click would use a destroyed window, and huewarp_dialog_main
// would destroy it a second time.
void on_logo_destroy(GtkWidget*, gpointer data) {
    static_cast<HueWarpDialog*>(data)->logodlg = nullptr;
}

} // namespace

// Starts from the untouched source sample each time, so repeated changes do not pile up on one
// another. Both buffers must have the same size, with rows of width * 3 bytes and no padding.
void huewarp_preview_redraw(HueWarpDialog& dlg) {
    const HueWarpSettings& s = *dlg.settings;
    const std::size_t n = dlg.source.size() / 3;
    for (std::size_t i = 0; i < n; ++i) {
        std::int16_t r = dlg.source[i * 3], g = dlg.source[i * 3 + 1], b = dlg.source[i * 3 + 2];
        transform(&r, &g, &b, s.redstretch, s.greenstretch, s.bluestretch, s);
        dlg.transformed[i * 3] = static_cast<std::uint8_t>(r);
        dlg.transformed[i * 3 + 1] = static_cast<std::uint8_t>(g);
        dlg.transformed[i * 3 + 2] = static_cast<std::uint8_t>(b);
    }
    // The transformed buffer is brought up to date even when there is no widget to show it.
    if (!dlg.preview) return;
    const int w = dlg.size.width;
    for (int y = 0; y < dlg.size.height; ++y)
        gtk_preview_draw_row(GTK_PREVIEW(dlg.preview), &dlg.transformed[std::size_t(y) * w * 3], 0,
                             y, w);
    gtk_widget_queue_draw(dlg.preview);
    gdk_flush();
}

void huewarp_logo_dialog(HueWarpDialog& dlg) {
    // Closing the box merely hides it, so a later About click brings the same window back. It has
    // been shown before, which is why its GDK window exists and can be raised.
    if (dlg.logodlg) {
        gtk_widget_show(dlg.logodlg);
        gdk_window_raise(dlg.logodlg->window);
        return;
    }
    dlg.logodlg = gtk_dialog_new();
    GtkWidget* about = dlg.logodlg;
    gtk_window_set_title(GTK_WINDOW(about), "About Hue Warp");
    gtk_window_set_position(GTK_WINDOW(about), GTK_WIN_POS_MOUSE);
    g_signal_connect(about, "destroy", G_CALLBACK(on_logo_destroy), &dlg);
    // gtk_widget_hide_on_delete returns TRUE, which stops GTK from destroying the window when its
    // frame is closed.
    g_signal_connect(about, "delete_event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);

    GtkWidget* ok = gtk_button_new_with_label("OK");
    gtk_widget_set_can_default(ok, TRUE);
    // Swapped, so that gtk_widget_hide receives the dialog rather than the clicked button.
    g_signal_connect_swapped(ok, "clicked", G_CALLBACK(gtk_widget_hide), about);
    gtk_box_pack_start(GTK_BOX(GTK_DIALOG(about)->action_area), ok, TRUE, TRUE, 0);
    // Has to follow the packing: GTK looks up the enclosing window to record its default widget.
    gtk_widget_grab_default(ok);
    gtk_tooltips_set_tip(dlg.tips, ok, "This closes the information box", nullptr);

    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_ETCHED_IN);
    gtk_container_set_border_width(GTK_CONTAINER(frame), 10);
    gtk_box_pack_start(GTK_BOX(GTK_DIALOG(about)->vbox), frame, TRUE, TRUE, 0);
    GtkWidget* box = gtk_hbox_new(FALSE, 10);
    gtk_container_set_border_width(GTK_CONTAINER(box), 10);
    gtk_container_add(GTK_CONTAINER(frame), box);
    gtk_box_pack_start(GTK_BOX(box), make_logo(), FALSE, FALSE, 0);
    GtkWidget* label = gtk_label_new("Written by the huewarp authors\n"
                                     "for the desktop collection.\n"
                                     "Send reports to its maintainers.\n"
                                     "\n"
                                     "HueWarp Plug-In for the GIMP\n"
                                     "Version 1.01");
    gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
    gtk_widget_show_all(about);
}

std::unique_ptr<HueWarpDialog> huewarp_dialog_open(HueWarpSettings& settings,
                                                   const SelectionBounds& bounds,
                                                   const PixelReader& read_pixel) {
    // Allocated on the heap so that the addresses given to the signal handlers stay valid when
    // ownership passes to the caller.
    auto owned = std::make_unique<HueWarpDialog>();
    HueWarpDialog& dlg = *owned;
    dlg.settings = &settings;
    dlg.size = huewarp_preview_size(bounds.x1, bounds.y1, bounds.x2, bounds.y2);
    const int pw = dlg.size.width, ph = dlg.size.height;
    dlg.source.assign(std::size_t(pw) * ph * 3, 0);
    dlg.transformed.assign(dlg.source.size(), 0);
    // Picks one drawable pixel per preview pixel, with both edges included. For rows 10 to 310
    // (exclusive) shown 128 high, j = 0 reads row 10 and j = 127 reads 10 + 127 * 299 / 127 = 309.
    for (int j = 0; j < ph; ++j) {
        const int y = huewarp_sample(j, bounds.y1, bounds.y2, ph);
        for (int i = 0; i < pw; ++i)
            read_pixel(huewarp_sample(i, bounds.x1, bounds.x2, pw), y,
                       &dlg.source[(std::size_t(j) * pw + i) * 3]);
    }

    // The pointers lead into the caller's settings, which must therefore outlive the dialog. The
    // widget fields stay null until build_channel_row fills them.
    dlg.channel[0] = {&dlg, &settings.redstretch, &settings.redmode};
    dlg.channel[1] = {&dlg, &settings.greenstretch, &settings.greenmode};
    dlg.channel[2] = {&dlg, &settings.bluestretch, &settings.bluemode};
    bool* flags[3][3] = {{&dlg.do_redsinus, &dlg.do_redcosinus, &dlg.do_rednone},
                         {&dlg.do_greensinus, &dlg.do_greencosinus, &dlg.do_greennone},
                         {&dlg.do_bluesinus, &dlg.do_bluecosinus, &dlg.do_bluenone}};
    // Each channel's three buttons start as its mode has them.
    const std::int32_t modes[3] = {settings.redmode, settings.greenmode, settings.bluemode};
    // This order must match the flag columns above, the labels and the tips, since one index m
    // selects from all of them.
    const std::int32_t kinds[3] = {MODE_SINE, MODE_COSINE, MODE_NONE};
    for (int c = 0; c < 3; ++c)
        for (int m = 0; m < 3; ++m) {
            dlg.channel[c].flag[m] = flags[c][m];
            *flags[c][m] = modes[c] == kinds[m];
        }

    dlg.tips = gtk_tooltips_new();
    // A new GtkTooltips carries a floating reference. Sinking it makes the dialog the owner until
    // huewarp_dialog_main drops the reference.
    g_object_ref_sink(dlg.tips);
    set_tip_colours(dlg.tips);

    dlg.maindlg = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dlg.maindlg), "HueWarp");
    gtk_window_set_position(GTK_WINDOW(dlg.maindlg), GTK_WIN_POS_MOUSE);
    gtk_container_set_border_width(GTK_CONTAINER(dlg.maindlg), 0);
    g_signal_connect(dlg.maindlg, "destroy", G_CALLBACK(on_main_destroy), &dlg);

    dlg.ok =
        action_button(dlg, "OK", "Accept settings and apply filter on image", G_CALLBACK(on_ok));
    action_button(dlg, "Cancel", "Reject any changes and close plug-in", G_CALLBACK(on_cancel));
    action_button(dlg, "About...", "Show information about this plug-in and the author",
                  G_CALLBACK(on_about));

    GtkWidget* table = gtk_table_new(4, 4, FALSE);
    gtk_container_set_border_width(GTK_CONTAINER(table), 6);
    gtk_table_set_row_spacings(GTK_TABLE(table), 4);
    gtk_table_set_col_spacings(GTK_TABLE(table), 4);
    gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dlg.maindlg)->vbox), table, TRUE, TRUE, 0);

    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_IN);
    gtk_table_attach(GTK_TABLE(table), frame, 0, 1, 0, 1, GTK_SHRINK, GTK_SHRINK, 0, 0);
    dlg.preview = gtk_preview_new(GTK_PREVIEW_COLOR);
    gtk_preview_size(GTK_PREVIEW(dlg.preview), pw, ph);
    gtk_container_add(GTK_CONTAINER(frame), dlg.preview);
    gtk_widget_show(dlg.preview);
    gtk_widget_show(frame);

    for (int c = 0; c < 3; ++c)
        build_channel_row(dlg, table, c);
    gtk_widget_show(table);

    // OK is the default and holds the focus, so Return applies straight away.
    gtk_widget_grab_default(dlg.ok);
    gtk_widget_grab_focus(dlg.ok);
    gtk_widget_show(dlg.maindlg);
    // The first drawing: until now the preview widget has been given no pixels.
    huewarp_preview_redraw(dlg);
    return owned;
}

int huewarp_dialog_main(HueWarpDialog& dlg) {
    if (dlg.maindlg) gtk_main();
    // The About box is a window of its own and may survive the main one, hidden or visible.
    // Destroying it runs on_logo_destroy, so dlg must still be alive here.
    if (dlg.logodlg) gtk_widget_destroy(dlg.logodlg);
    if (dlg.tips) {
        g_object_unref(dlg.tips);
        dlg.tips = nullptr;
    }
    // No main loop runs after this point, so the flush is what sends the window removals to the
    // display before the caller goes on to other work.
    gdk_flush();
    return dlg.run;
}

int huewarp_dialog(HueWarpSettings& settings, const SelectionBounds& bounds,
                   const PixelReader& read_pixel) {
    auto dlg = huewarp_dialog_open(settings, bounds, read_pixel);
    return huewarp_dialog_main(*dlg);
}

} // namespace huewarp

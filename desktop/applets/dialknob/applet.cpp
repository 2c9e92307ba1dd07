// dialknob's picture, menu and dialogs.
#include "applet.h"

#include <libintl.h>

#include <cstdio>

#include "gnome/config.h"
#include "gnome/ui.h"

// Keeps one panel applet's knob picture and menu in step with a dial-up link, passing one Dialer
// record to the handlers as user data. dialer_raise_link locks the chosen account, records it in
// link_account and starts the timer; later news comes in through dialer_callback, which lights the
// knob, winds it down or asks for login input. draw_sprite composes one sprite into backing_pixmap
// and show_backing copies it to the window, so an exposure redraws nothing unless the size
// changed. The timer id, frame, stop_requested and filled are shared by paint_step and the start
// and stop functions.
#define _(s) gettext(s)

namespace {

const char* const speed_key = "/dialknob/applet/animation_speed";

// The two items are kept as data on the menu, not in Dialer, so d->menu must exist and dialer_new
// must have stored them before this or lower_item is called.
GtkWidget* raise_item(Dialer* d) {
    return GTK_WIDGET(g_object_get_data(G_OBJECT(d->menu), "raise_item"));
}
GtkWidget* lower_item(Dialer* d) {
    return GTK_WIDGET(g_object_get_data(G_OBJECT(d->menu), "lower_item"));
}

// One flag drives both items, so after this call exactly one of Raise and Lower can be chosen.
// Before an account is selected neither is, which is why dialer_new sets them separately.
void link_items(Dialer* d, bool raise_on) {
    gtk_widget_set_sensitive(raise_item(d), raise_on);
    gtk_widget_set_sensitive(lower_item(d), !raise_on);
}

// Copies the image into a pixmap of the root window's depth (the -1 takes it from that window), so
// that draw_sprite can copy frames with a plain drawable copy. The caller owns the reference, and
// dialer_free drops it.
GdkPixmap* render(GdkPixbuf* image) {
    const int w = gdk_pixbuf_get_width(image), h = gdk_pixbuf_get_height(image);
    GdkPixmap* p = gdk_pixmap_new(gdk_get_default_root_window(), w, h, -1);
    gdk_draw_pixbuf(p, nullptr, image, 0, 0, 0, 0, w, h, GDK_RGB_DITHER_NONE, 0, 0);
    return p;
}

// Returns null when the file is not found or cannot be decoded, after a message on stderr. The
// applet still runs then: dialer_new makes no pixmap from it and draw_sprite shows only the
// background.
GdkPixbuf* load_picture(const char* name) {
    const std::string path = gnome_pixmap_file(name);
    GError* error = nullptr;
    GdkPixbuf* image = path.empty() ? nullptr : gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (!image) {
        // With an empty path no load was tried and error is still null, so the message ends after
        // the name.
        fprintf(stderr, "dialknob: cannot load the picture %s%s%s\n", name, error ? ": " : "",
                error ? error->message : "");
        if (error) g_error_free(error);
    }
    return image;
}

// The area's window, when there is one to draw on.
void show_backing(Dialer* d, int x, int y, int width, int height) {
    GtkWidget* area = d->drawing_area;
    if (!d->backing_pixmap || !gtk_widget_get_realized(area)) return;
    // Source and target use the same coordinates, because the backing pixmap has the size of the
    // area. An exposure of part of the window therefore copies just that part.
    gdk_draw_drawable(area->window, area->style->fg_gc[gtk_widget_get_state(area)],
                      d->backing_pixmap, x, y, x, y, width, height);
}

// Replaces the backing pixmap when its size no longer matches the area, then copies the exposed
// rectangle from it. With no pixmap yet, w and h stay 0 and the first test alone forces its
// creation.
gboolean area_expose(GtkWidget* area, GdkEventExpose* ev, gpointer p) {
    auto* d = static_cast<Dialer*>(p);
    int w = 0, h = 0;
    if (d->backing_pixmap) gdk_drawable_get_size(d->backing_pixmap, &w, &h);
    // The first exposure may come before the area has its final size.
    if (!d->backing_pixmap || w != area->allocation.width || h != area->allocation.height) {
        if (d->backing_pixmap) g_object_unref(d->backing_pixmap);
        d->backing_pixmap =
            gdk_pixmap_new(area->window, area->allocation.width, area->allocation.height, -1);
        // A new pixmap has undefined contents, so it must be drawn before show_backing copies from
        // it.
        draw_sprite(d);
    }
    show_backing(d, ev->area.x, ev->area.y, ev->area.width, ev->area.height);
    return FALSE;
}

// GTK calls this while popping up the menu. The origin is in root window coordinates, as the menu
// needs, and the size is requested here because the menu may not have been laid out yet.
void menu_position(GtkMenu* menu, gint* x, gint* y, gboolean* push_in, gpointer p) {
    auto* d = static_cast<Dialer*>(p);
    int ax = 0, ay = 0;
    gdk_window_get_origin(d->applet->window, &ax, &ay);
    GtkRequisition req;
    gtk_widget_size_request(GTK_WIDGET(menu), &req);
    dialer_menu_position(applet_widget_get_panel_orient(APPLET_WIDGET(d->applet)), ax, ay,
                         req.width, req.height, x, y);
    *push_in = TRUE;
}

gboolean area_button_press(GtkWidget*, GdkEventButton* ev, gpointer p) {
    auto* d = static_cast<Dialer*>(p);
    // GDK sends extra double and triple press events besides the plain presses. They are swallowed
    // here so that a double click does not pop up the menu once more.
    if (ev->type != GDK_BUTTON_PRESS) return TRUE;
    if (ev->button == 3) return FALSE; // the panel's own menu
    if (ev->button == 1)
        gtk_menu_popup(GTK_MENU(d->menu), nullptr, nullptr, menu_position, d, ev->button, ev->time);
    return TRUE;
}

void raise_activate(GtkMenuItem*, gpointer p) {
    dialer_raise_link(static_cast<Dialer*>(p));
}
void lower_activate(GtkMenuItem*, gpointer p) {
    dialer_lower_link(static_cast<Dialer*>(p));
}
// The account pointer was attached to the item by build_account_menu; the item does not own it.
void account_activate(GtkMenuItem* item, gpointer p) {
    auto* account = static_cast<DialAccount*>(g_object_get_data(G_OBJECT(item), "account"));
    dialer_select_account(static_cast<Dialer*>(p), account);
}

void build_account_menu(Dialer* d) {
    const auto& accounts = *d->accounts;
    // A lone account needs no submenu: it is selected at once, which also enables Raise. With no
    // accounts nothing is selected, and Raise stays disabled.
    if (accounts.size() == 1) {
        dialer_select_account(d, accounts.front());
        return;
    }
    GtkWidget* item = gtk_menu_item_new_with_label(_("Select Account"));
    d->account_menu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), d->account_menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(d->menu), item);
    if (accounts.empty()) {
        GtkWidget* none = gtk_menu_item_new_with_label(_("No available hosts to dial"));
        gtk_widget_set_sensitive(none, FALSE);
        gtk_menu_shell_append(GTK_MENU_SHELL(d->account_menu), none);
        return;
    }
    for (DialAccount* a : accounts) {
        GtkWidget* mi = gtk_menu_item_new_with_label(gnome_display_text(a->name).c_str());
        g_object_set_data(G_OBJECT(mi), "account", a);
        g_signal_connect(mi, "activate", G_CALLBACK(account_activate), d);
        gtk_menu_shell_append(GTK_MENU_SHELL(d->account_menu), mi);
    }
}

void about_cb(AppletWidget*, gpointer p) {
    dialer_show_about(static_cast<Dialer*>(p));
}
void properties_cb(AppletWidget*, gpointer p) {
    dialer_show_properties(static_cast<Dialer*>(p));
}

// One frame; false once the animation has come to its end.
bool paint_step(Dialer* d) {
    if (d->backing_pixmap) {
        GtkWidget* area = d->drawing_area;
        gdk_draw_rectangle(d->backing_pixmap, area->style->black_gc, TRUE, 0, 0,
                           area->allocation.width, area->allocation.height);
        draw_sprite(d);
        show_backing(d, 0, 0, area->allocation.width, area->allocation.height);
    }
    // A stop takes effect only at frame 0, so the knob finishes its turn instead of freezing
    // halfway. This test catches a stop that comes while the knob is already at rest.
    if (d->frame == 0 && d->stop_requested) return false;
    // With 36 frames, frame 35 becomes 36 and wraps to 0, where a requested stop ends the
    // animation. A stop at frame 20 leaves the timer running through frame 35.
    if (++d->frame >= d->frame_count) {
        d->frame = 0;
        if (d->stop_requested) return false;
    }
    return true;
}

void input_answer(const char* answer, gpointer p) {
    auto* d = static_cast<Dialer*>(p);
    // A question left from a link that was lowered has nobody to answer to.
    if (!d->link_account) return;
    if (answer) {
        connect_send(d->link_account, answer, 1);
        return;
    }
    // Without the answer the login cannot go on; the link would wait for ever. The question
    // closes by itself.
    d->input_dialog = nullptr;
    dialer_lower_link(d);
}

// Runs however the question closes. Without it DIAL_INPUT_REQUEST would take the next question for
// a second open one and abort, and dialer_free would destroy a dead widget.
void input_destroyed(GtkWidget*, gpointer p) {
    static_cast<Dialer*>(p)->input_dialog = nullptr;
}

// Lets dialer_show_properties build a new box next time instead of presenting a destroyed one.
void properties_destroyed(GtkWidget*, gpointer p) {
    static_cast<Dialer*>(p)->properties_box = nullptr;
}

// Keeps the value aside in pending_speed and marks the box as changed; animation_speed stays as it
// was until properties_apply runs.
void speed_changed(GtkRange* range, gpointer p) {
    auto* d = static_cast<Dialer*>(p);
    d->pending_speed = static_cast<int>(gtk_range_get_value(range));
    if (d->properties_box) gnome_property_box_changed(GNOME_PROPERTY_BOX(d->properties_box));
}

void properties_apply(GtkWidget*, gint page, gpointer p) {
    auto* d = static_cast<Dialer*>(p);
    // The property box emits "apply" for each changed page and then once more with page -1 to mark
    // the end. Skipping that last call avoids a second write.
    if (page < 0) return;
    // A running timer keeps its old interval; the new speed counts from the next start_animation.
    d->animation_speed = d->pending_speed;
    gnome_config_set_int(speed_key, d->animation_speed);
    // The configuration library keeps changes in memory until asked to write them.
    gnome_config_sync();
}

void properties_help(GtkWidget*, gint, gpointer) {
    gnome_help_display("dialknob", "ppp-applet-properties.html");
}

GtkWidget* framed(const char* title, GtkWidget* child) {
    GtkWidget* frame = gtk_frame_new(title);
    GtkWidget* inner = gtk_vbox_new(FALSE, 0);
    gtk_container_set_border_width(GTK_CONTAINER(inner), 4);
    gtk_box_pack_start(GTK_BOX(inner), child, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(frame), inner);
    return frame;
}

} // namespace

// Places the menu on the side of the applet that faces away from the panel's screen edge. For an
// upward panel with the applet at y 700 and a menu 90 high, y becomes 610, so the menu ends where
// the applet starts; for a downward one it starts at 748, just below the 48-pixel knob.
void dialer_menu_position(PanelOrientType orient, int ax, int ay, int mw, int mh, int* x, int* y) {
    switch (orient) {
    case ORIENT_UP:
        *x = ax;
        *y = ay - mh;
        return;
    case ORIENT_DOWN:
        *x = ax;
        *y = ay + DIALKNOB_SIZE;
        return;
    case ORIENT_LEFT:
        *x = ax - mw;
        *y = ay;
        return;
    case ORIENT_RIGHT:
        *x = ax + DIALKNOB_SIZE;
        *y = ay;
        return;
    }
    // g_error aborts the program, so no caller goes on with x and y unset.
    g_error("Unknown panel orientation!\n");
}

// Builds the record in an order that matters: settings and pictures first, then the drawing area
// and menu whose handlers use them. The caller gets the record and ends it with dialer_free.
Dialer* dialer_new(AppletWidget* applet) {
    auto* d = new Dialer;
    d->applet = GTK_WIDGET(applet);
    g_object_set_data(G_OBJECT(applet), "dialer", d);
    // Points at the store's own list, so it follows later additions. The account menu does not: it
    // is filled once, below.
    d->accounts = &account_list();
    bool def = false;
    d->animation_speed = gnome_config_get_int_with_default(speed_key, &def);
    // The value becomes a timer interval in milliseconds. A stored 0 would fire without pause, and
    // a negative one would turn into a huge unsigned wait, so both fall back to 100.
    if (def || d->animation_speed <= 0) d->animation_speed = DIALKNOB_DEFAULT_SPEED;

    d->animation_image = load_picture("dialknob-animation.png");
    d->filled_image = load_picture("dialknob-filled.png");
    if (d->animation_image) d->animation_pixmap = render(d->animation_image);
    if (d->filled_image) d->filled_pixmap = render(d->filled_image);

    GtkWidget* box = gtk_vbox_new(FALSE, 0);
    d->drawing_area = gtk_drawing_area_new();
    g_object_set_data(G_OBJECT(d->drawing_area), "dialer", d);
    gtk_widget_set_size_request(d->drawing_area, DIALKNOB_SIZE, DIALKNOB_SIZE);
    // A drawing area gets no button presses unless it asks for them before it is realized.
    gtk_widget_set_events(d->drawing_area, GDK_EXPOSURE_MASK | GDK_BUTTON_PRESS_MASK);
    g_signal_connect(d->drawing_area, "expose-event", G_CALLBACK(area_expose), d);
    g_signal_connect(d->drawing_area, "button-press-event", G_CALLBACK(area_button_press), d);
    gtk_box_pack_start(GTK_BOX(box), d->drawing_area, FALSE, FALSE, 0);

    d->menu = gtk_menu_new();
    g_object_set_data(G_OBJECT(d->menu), "dialer", d);
    GtkWidget* raise = gtk_menu_item_new_with_label(_("Raise PPP Link"));
    GtkWidget* lower = gtk_menu_item_new_with_label(_("Lower PPP Link"));
    g_object_set_data(G_OBJECT(d->menu), "raise_item", raise);
    g_object_set_data(G_OBJECT(d->menu), "lower_item", lower);
    // Both items must be stored on the menu and disabled before build_account_menu runs, because a
    // lone account is selected there and that enables Raise through raise_item.
    gtk_widget_set_sensitive(raise, FALSE);
    gtk_widget_set_sensitive(lower, FALSE);
    g_signal_connect(raise, "activate", G_CALLBACK(raise_activate), d);
    g_signal_connect(lower, "activate", G_CALLBACK(lower_activate), d);
    gtk_menu_shell_append(GTK_MENU_SHELL(d->menu), raise);
    gtk_menu_shell_append(GTK_MENU_SHELL(d->menu), lower);
    build_account_menu(d);
    // For a GtkMenu this shows the items but not the menu itself, which appears only when it is
    // popped up.
    gtk_widget_show_all(d->menu);

    applet_widget_register_stock_callback(applet, "about", "Menu_About", _("About..."), about_cb,
                                          d);
    applet_widget_register_stock_callback(applet, "properties", "Menu_Properties",
                                          _("Properties..."), properties_cb, d);
    gtk_widget_show_all(box);
    applet_widget_add(applet, box);
    return d;
}

// Accepts null. The timer goes first so that paint cannot run on a deleted record, and the widgets
// go before the delete because their "destroy" handlers still write into it.
void dialer_free(Dialer* d) {
    if (!d) return;
    if (d->timer) g_source_remove(d->timer);
    for (GtkWidget* w : {d->input_dialog, d->properties_box, d->menu})
        if (w) gtk_widget_destroy(w);
    for (GdkPixmap* p : {d->animation_pixmap, d->filled_pixmap, d->backing_pixmap})
        if (p) g_object_unref(p);
    for (GdkPixbuf* p : {d->animation_image, d->filled_image})
        if (p) g_object_unref(p);
    delete d;
}

void start_animation(Dialer* d) {
    // Must be cleared, or the first tick at frame 0 would end the new animation at once.
    d->stop_requested = false;
    d->filled = false;
    if (d->timer) g_source_remove(d->timer); // one animation at a time
    // The speed is the wait between frames in milliseconds: at 100 a full turn of 36 frames takes
    // about 3.6 seconds. The frame is not reset, so a restart carries on from where the knob
    // stands.
    d->timer = g_timeout_add(static_cast<guint>(d->animation_speed), paint, d);
}

gboolean paint(gpointer p) {
    auto* d = static_cast<Dialer*>(p);
    if (paint_step(d)) return TRUE;
    // Returning FALSE makes GLib remove the source, so the id is forgotten here; otherwise
    // start_animation or dialer_free would remove an id that no longer exists.
    d->timer = 0;
    return FALSE;
}

// Composes the current picture into the backing pixmap only; show_backing brings it to the screen.
// The background is painted first and stays visible around the sprite, or alone when the picture
// did not load.
void draw_sprite(Dialer* d) {
    if (!d->backing_pixmap) return;
    GtkWidget* area = d->drawing_area;
    gdk_draw_rectangle(d->backing_pixmap, area->style->bg_gc[GTK_STATE_NORMAL], TRUE, 0, 0,
                       area->allocation.width, area->allocation.height);
    GdkPixmap* source = d->filled ? d->filled_pixmap : d->animation_pixmap;
    if (!source) return;
    // The strip holds its frames side by side, so frame 5 starts at x = 240. The lit picture is a
    // single sprite and starts at 0.
    const int x = d->filled ? 0 : DIALKNOB_SIZE * d->frame;
    gdk_draw_drawable(d->backing_pixmap, area->style->fg_gc[GTK_STATE_NORMAL], source, x, 0, 0, 0,
                      DIALKNOB_SIZE, DIALKNOB_SIZE);
}

// Paints one step at once instead of waiting for a tick. Once the link is up the lit knob rests
// with no timer running, so nothing else would turn it dark. If that step is not the end of the
// turn, a running timer finishes it.
void stop_animation(Dialer* d) {
    d->stop_requested = true;
    d->filled = false;
    if (!paint_step(d) && d->timer) {
        g_source_remove(d->timer);
        d->timer = 0;
    }
}

// Sets flags and leaves the drawing to the timer: the next tick shows the lit knob, and the ticks
// end when the frame count wraps to 0.
void stop_animation_filled(Dialer* d) {
    d->stop_requested = true;
    d->filled = true;
}

// Called by the account items and, for a lone account, by build_account_menu. Choosing another
// account does not touch a link that is already up.
void dialer_select_account(Dialer* d, DialAccount* account) {
    d->selected_account = account;
    // While a link is in use only Lower is offered; a second Raise would orphan it.
    if (!d->link_account) gtk_widget_set_sensitive(raise_item(d), TRUE);
}

void dialer_raise_link(Dialer* d) {
    if (!d->selected_account) return;
    if (account_is_locked(d->selected_account)) {
        gnome_error_dialog(_("That account is already in use.\n"));
        return;
    }
    // The lock and link_account are set before connect_start, so a report that arrives during that
    // call already finds the current link. The knob starts to turn only when connect_start returns
    // 1.
    account_lock(d->selected_account);
    d->link_account = d->selected_account;
    link_items(d, false);
    if (connect_start(d->selected_account, dialer_callback, d) == 1) start_animation(d);
}

// Ends the current link, or with none acts on the selected account, so it can be called from the
// menu, after an error and after a refused login question alike.
void dialer_lower_link(Dialer* d) {
    DialAccount* account = d->link_account ? d->link_account : d->selected_account;
    if (!account) return;
    link_items(d, true);
    connect_stop(account);
    account_unlock(account);
    // Cleared before the question is destroyed, so that an input_answer arriving from it returns
    // at once instead of lowering the link a second time.
    d->link_account = nullptr;
    stop_animation(d);
    // Its login question goes with the link; left open, the next link's question could not be
    // asked.
    if (GtkWidget* question = d->input_dialog) {
        // The pointer is taken out of the record first, so the record never names a widget that is
        // being destroyed.
        d->input_dialog = nullptr;
        gtk_widget_destroy(question);
    }
}

void dialer_callback(DialAccount* account, int event, const char* text, gpointer p) {
    auto* d = static_cast<Dialer*>(p);
    // An earlier link still ending reports too; the picture and the menu show the current one.
    const bool earlier = d->link_account && account != d->link_account;
    switch (event) {
    case DIAL_LINK_DOWN:
        // A link can also end without an error (the modem line went dead): its account must
        // not stay in use.
        account_unlock(account);
        if (earlier) break;
        // After dialer_lower_link the pointer is already null and the animation was stopped there,
        // so a late report for that link skips this part.
        if (account == d->link_account) {
            d->link_account = nullptr;
            stop_animation(d);
        }
        d->link_state = 0;
        link_items(d, true);
        break;
    case DIAL_CONNECTING:
        if (!earlier) d->link_state = 1;
        break;
    case DIAL_CONNECTED:
        if (earlier) break;
        d->link_state = 2;
        stop_animation_filled(d);
        break;
    case DIAL_ERROR:
        gnome_error_dialog(_(text ? text : ""));
        if (earlier) {
            // Only the old account is stopped and released; dialer_lower_link would take down the
            // current link instead.
            connect_stop(account);
            account_unlock(account);
        } else {
            dialer_lower_link(d);
        }
        break;
    case DIAL_MODEM_TEXT:
        break;
    case DIAL_INPUT_REQUEST:
        // One question at a time: input_dialog holds a single pointer, so a second request aborts
        // the program.
        if (d->input_dialog) g_error("dialer->input_dialog != NULL");
        d->input_dialog =
            gnome_request_dialog(true, _(text ? text : ""), "", 100, input_answer, d, nullptr);
        g_signal_connect(d->input_dialog, "destroy", G_CALLBACK(input_destroyed), d);
        break;
    default:
        g_error("unknown callback message");
    }
}

void dialer_show_about(Dialer* d) {
    const std::vector<std::string> authors = {"The dialknob developers"};
    const std::string comments =
        std::string(_("An unnecessarily nice looking applet for GNOME's panel for easy control "
                      "of PPP network links.")) +
        "\n\n" +
        _("This program is free software; you can redistribute it and/or modify it under the "
          "terms of the GNU General Public License as published by the Free Software "
          "Foundation; either version 2 of the License, or (at your option) any later version.");
    d->about_box = gnome_about_new(_("Dialknob Dialer Applet"), DIALKNOB_VERSION,
                                   "(C) The dialknob developers", authors, comments.c_str());
    gtk_widget_show(d->about_box);
}

void dialer_show_properties(Dialer* d) {
    // At most one box exists for each applet; a second request brings the open one to the front.
    if (d->properties_box) {
        gtk_window_present(GTK_WINDOW(d->properties_box));
        return;
    }
    GtkWidget* box = gnome_property_box_new();
    d->properties_box = box;
    gtk_window_set_title(GTK_WINDOW(box), _("PPP Applet Properties"));

    GtkWidget* page = gtk_vbox_new(FALSE, 4);
    gtk_container_set_border_width(GTK_CONTAINER(page), 4);
    GtkWidget* radios = gtk_vbox_new(FALSE, 2);
    GSList* group = nullptr;
    for (const char* label : {"None", "Tooltip", "Label"}) {
        GtkWidget* r = gtk_radio_button_new_with_label(group, _(label));
        // The group must be read again after each button, because GTK puts the new button at the
        // head of the list. The null group of the first button starts a new one.
        group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(r));
        gtk_box_pack_start(GTK_BOX(radios), r, FALSE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(page), framed(_("Timer display"), radios), FALSE, FALSE, 0);

    // The range is 1 to 300, so a speed chosen here can never be zero or negative. The last
    // argument, a page size of 0, lets the slider reach 300 itself.
    GtkObject* adj = gtk_adjustment_new(50, 1, 300, 1, 1, 0);
    GtkWidget* scale = gtk_hscale_new(GTK_ADJUSTMENT(adj));
    gtk_scale_set_digits(GTK_SCALE(scale), 0);
    d->pending_speed = 50;
    g_object_set_data(G_OBJECT(box), "speed_scale", scale);
    g_signal_connect(scale, "value-changed", G_CALLBACK(speed_changed), d);
    gtk_box_pack_start(GTK_BOX(page), framed(_("Animation Speed"), scale), FALSE, FALSE, 0);

    gnome_property_box_append_page(GNOME_PROPERTY_BOX(box), page, gtk_label_new(_("PPP Applet")));
    g_signal_connect(box, "apply", G_CALLBACK(properties_apply), d);
    g_signal_connect(box, "help", G_CALLBACK(properties_help), d);
    g_signal_connect(box, "destroy", G_CALLBACK(properties_destroyed), d);
    gtk_widget_show_all(box);
}

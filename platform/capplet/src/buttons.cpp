// Try, Revert, OK, Cancel and Help, made available as the page reports changes.
#include "capplet/buttons.h"

namespace {

// Shows five buttons in a row and decides with three flags which of them may be pressed. A click
// and a programmatic request take the same path through press(), which tests available(), changes
// the flags, refreshes the widgets and then calls the callback. Reported changes come in through
// state_changed(). An accepted OK or Cancel sets closed_, after which every button stays
// unavailable.
struct ButtonInfo {
    const char* name;
    const char* stock;
    const char* label;
};

// The order must match CappletButton, because indices are cast to the enum and back. A null label
// keeps the stock text.
const ButtonInfo infos[] = {{"try", nullptr, "_Try"},
                            {"revert", GTK_STOCK_REVERT_TO_SAVED, "_Revert"},
                            {"ok", GTK_STOCK_OK, nullptr},
                            {"cancel", GTK_STOCK_CANCEL, nullptr},
                            {"help", GTK_STOCK_HELP, nullptr}};

} // namespace

CappletButtons::CappletButtons(std::function<void(CappletButton)> on_press)
    : on_press_(std::move(on_press)) {
    box_ = gtk_hbutton_box_new();
    gtk_button_box_set_layout(GTK_BUTTON_BOX(box_), GTK_BUTTONBOX_END);
    gtk_box_set_spacing(GTK_BOX(box_), 6);
    gtk_container_set_border_width(GTK_CONTAINER(box_), 6);
    for (int i = 0; i < 5; ++i) {
        GtkWidget* b = infos[i].stock ? gtk_button_new_from_stock(infos[i].stock)
                                      : gtk_button_new_with_mnemonic(infos[i].label);
        if (infos[i].label && infos[i].stock) gtk_button_set_label(GTK_BUTTON(b), infos[i].label);
        // The index tells the shared clicked() handler which button it got.
        g_object_set_data(G_OBJECT(b), "capplet-button", GINT_TO_POINTER(i));
        g_signal_connect(b, "clicked", G_CALLBACK(clicked), this);
        gtk_container_add(GTK_CONTAINER(box_), b);
        buttons_[i] = b;
    }
    // Help stands apart, at the start of the row.
    gtk_button_box_set_child_secondary(GTK_BUTTON_BOX(box_), buttons_[4], TRUE);
    gtk_widget_show_all(box_);
    update();
}

const char* CappletButtons::name(CappletButton b) {
    return infos[static_cast<int>(b)].name;
}

bool CappletButtons::from_name(const std::string& text, CappletButton& b) {
    for (int i = 0; i < 5; ++i)
        if (text == infos[i].name) {
            b = static_cast<CappletButton>(i);
            return true;
        }
    return false;
}

bool CappletButtons::available(CappletButton b) const {
    if (closed_) return false;
    switch (b) {
    case CappletButton::Try:
        return try_ok_;
    case CappletButton::Revert:
        return revert_ok_;
    default:
        return true;
    }
}

// A change that cannot be undone leaves revert_ok_ as it was, so an earlier undoable change can
// still be reverted.
void CappletButtons::state_changed(bool undoable) {
    if (closed_) return;
    try_ok_ = true;
    if (undoable) revert_ok_ = true;
    update();
}

bool CappletButtons::press(CappletButton b) {
    if (!available(b)) return false;
    switch (b) {
    case CappletButton::Try:
        try_ok_ = false;
        break; // what was tried can still be reverted
    case CappletButton::Revert:
        try_ok_ = revert_ok_ = false;
        break;
    case CappletButton::Ok:
    case CappletButton::Cancel:
        closed_ = true;
        break; // the page goes away after these
    case CappletButton::Help:
        break;
    }
    update();
    // The flags are settled first, so a handler that reports a new change makes Try available
    // again and keeps it so. No member may be used after this call, because OK or Cancel can
    // destroy the page that owns this object.
    on_press_(b);
    return true;
}

std::string CappletButtons::describe() const {
    std::string out;
    for (int i = 0; i < 5; ++i) {
        if (i) out += ' ';
        out += std::string(infos[i].name) + "=" +
               (available(static_cast<CappletButton>(i)) ? "1" : "0");
    }
    return out;
}

void CappletButtons::update() {
    for (int i = 0; i < 5; ++i)
        gtk_widget_set_sensitive(buttons_[i], available(static_cast<CappletButton>(i)));
}

void CappletButtons::clicked(GtkButton* button, gpointer p) {
    auto* self = static_cast<CappletButtons*>(p);
    int i = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "capplet-button"));
    self->press(static_cast<CappletButton>(i));
}

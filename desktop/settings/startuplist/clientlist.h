#pragma once
// The session's programs in a sortable list, an editor for the selected one, and the log of the
// user's changes that can be sent (try, ok) or undone (revert, cancel).
#include <gtk/gtk.h>

#include "gsm.h"

struct GsmClientList;
struct GsmClientEditor;

enum GsmChange {
    GSM_CHANGE_ADDED = 0,
    GSM_CHANGE_REMOVED = 1,
    GSM_CHANGE_MODIFIED = 2,
    GSM_CHANGE_UNCHANGED = 3
};
constexpr int GSM_ROW_HIDDEN = -1;  // not shown
constexpr int GSM_ROW_REMOVED = -2; // taken out by the user

#define GSM_TYPE_CLIENT_ROW (gsm_client_row_get_type())
#define GSM_CLIENT_ROW(o) (G_TYPE_CHECK_INSTANCE_CAST((o), GSM_TYPE_CLIENT_ROW, GsmClientRow))
#define GSM_IS_CLIENT_ROW(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), GSM_TYPE_CLIENT_ROW))

struct GsmClientRow {
    GsmClient parent;
    GsmClientList* list; // weak: cleared when the list goes
    int row;
    int change;
    int saved_order;
    int saved_style;
};
struct GsmClientRowClass {
    GsmClientClass parent_class;
};
GType gsm_client_row_get_type();

#define GSM_TYPE_CLIENT_LIST (gsm_client_list_get_type())
#define GSM_CLIENT_LIST(o) (G_TYPE_CHECK_INSTANCE_CAST((o), GSM_TYPE_CLIENT_LIST, GsmClientList))
#define GSM_IS_CLIENT_LIST(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), GSM_TYPE_CLIENT_LIST))

// Signals: "dirty" (a change is about to be registered), "started" (every client of a started
// session reached a running state), "initialized" (the shown session is complete).
struct GsmClientList {
    GtkCList parent;
    GsmClientEditor* editor;
    GsmSession* session;
    gboolean committed;
    gboolean changes; // a change set is open
    int started;
    GSList* log;     // GsmClientRow*, newest first, each holding a reference
    GSList* rows;    // every row made for this list (weak)
    gboolean frozen; // until the shown session is complete
    gulong initialized_handler;
};
struct GsmClientListClass {
    GtkCListClass parent_class;
    void (*dirty)(GsmClientList* list);
    void (*started)(GsmClientList* list);
    void (*initialized)(GsmClientList* list);
};
GType gsm_client_list_get_type();

#define GSM_TYPE_CLIENT_EDITOR (gsm_client_editor_get_type())
#define GSM_CLIENT_EDITOR(o)                                                                       \
    (G_TYPE_CHECK_INSTANCE_CAST((o), GSM_TYPE_CLIENT_EDITOR, GsmClientEditor))
#define GSM_IS_CLIENT_EDITOR(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), GSM_TYPE_CLIENT_EDITOR))

// Signal "changed" (int order, int style): the user edited the shown client.
struct GsmClientEditor {
    GtkHBox parent;
    GsmClient* client;
    GtkWidget* spin_button;
    GtkWidget* option_menu;
};
struct GsmClientEditorClass {
    GtkHBoxClass parent_class;
    void (*changed)(GsmClientEditor* editor, int order, int style);
};
GType gsm_client_editor_get_type();

GtkWidget* gsm_client_list_new();
GtkWidget* gsm_client_list_get_editor(GsmClientList* list);
void gsm_client_list_live_session(GsmClientList* list);
void gsm_client_list_saved_session(GsmClientList* list, const char* name);
void gsm_client_list_start_session(GsmClientList* list);
void gsm_client_list_commit_changes(GsmClientList* list);
void gsm_client_list_discard_changes(GsmClientList* list);
void gsm_client_list_revert_changes(GsmClientList* list);
gboolean gsm_client_list_add_program(GsmClientList* list, const char* command);
void gsm_client_list_remove_selection(GsmClientList* list);

GsmClient* gsm_client_row_new(gpointer list);
void gsm_client_row_add(GsmClientRow* row);
void gsm_client_row_remove(GsmClientRow* row);
void gsm_client_row_set_order(GsmClientRow* row, int order);
void gsm_client_row_set_style(GsmClientRow* row, int style);

GtkWidget* gsm_client_editor_new();
void gsm_client_editor_set_client(GsmClientEditor* editor, GsmClient* client);

// Stock ids of the menu icon names the tables give (the blank one has none).
const char* gsm_stock_id(const char* icon);

#pragma once
// The stream manager window: the server's state, its streams and its cached samples.
#include <gtk/gtk.h>

#include <cstdint>
#include <list>
#include <string>

#include "volscope.h"

struct stream_entry {
    int id = 0;
    std::string name;
    int rate = 0;
    int left = 0, right = 0;
    uint32_t format = 0;
    int bits = 0, channels = 0;
    int type = 0;
    bool unseen = false, changed = false;
};

struct sample_entry {
    int id = 0;
    std::string name;
    int rate = 0;
    int left = 0, right = 0;
    uint32_t format = 0;
    uint32_t length = 0;
    int bits = 0, channels = 0;
    bool looping = false, playing = false;
    bool unseen = false, changed = false;
};

struct manager_controls {
    GtkWidget* volume = nullptr;
    GtkWidget* balance = nullptr;
    GtkWidget* id_entry = nullptr;
    GtkWidget* name_entry = nullptr;
};

struct manager_data {
    monitor_data* md = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* notebook = nullptr;
    GtkWidget* stream_list = nullptr;
    GtkWidget* sample_list = nullptr;
    GtkWidget* server_list = nullptr;
    manager_controls stream_controls, sample_controls;
    stream_entry* selected_stream = nullptr;
    sample_entry* selected_sample = nullptr;
    // Lists keep their elements in place, so the rows can point at them.
    std::list<stream_entry> streams;
    std::list<sample_entry> samples;
    bool time_display = false;
    guint timer = 0;
    int version = -1, rate = -1, bits = 0, channels = 0, stream_count = -1, sample_count = -1;
    uint32_t format = 0;
    bool server_changed = false;
};

// One refresh from the server, as the timer does it.
void manager_refresh(manager_data* m);
// What moving a scale sends: volumes for the selected stream or sample.
void manager_volume_moved(manager_data* m, bool samples, double value);
void manager_balance_moved(manager_data* m, bool samples, double value);

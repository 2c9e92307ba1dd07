#pragma once
// Start-up tokens: when several copies of a program run in one session, the token tells the
// one that should do the once-per-session work (restoring a setting at log-in). A token is a
// STRING property on the root window of the default screen, named after the token, holding the
// session it was claimed in ($SESSION_MANAGER) and the claiming client's id, one per line.
//
// True (and the token is claimed) when nobody claimed it in this session yet or this client
// holds it already; false when another client of this session holds it. GTK must be running.
bool gnome_startup_acquire_token(const char* property_name, const char* sm_id);

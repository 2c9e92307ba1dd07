#pragma once
// The dialer library behind dialknob: dial-up accounts, the modem, pppd and the connection
// state machine that joins them. Everything runs in the GTK main loop of one thread.
#include <glib.h>
#include <termios.h>

#include <string>
#include <vector>

// Accounts

enum ScriptEntryType {
    SE_expect = 0,
    SE_send = 1,
    SE_send_user = 2,
    SE_send_password = 3,
    SE_user_input = 4,
};

struct ScriptEntry {
    int type = SE_expect;
    std::string text;
};

struct DialAccount {
    std::string name;
    int redial_attempts = 5;
    std::vector<std::string> phone_numbers;
    std::string user;
    std::string passwd;
    std::string remotename;
    std::string ip;
    std::string remote;
    std::string mask;
    std::vector<std::string> dns_servers;
    std::vector<std::string> domains;
    std::vector<ScriptEntry> script;
    bool default_route = true;
    bool lock_device = true;
    int mtu = 296;
    int mru = 296;
    std::string connect_program;
    std::string disconnect_program;
    std::string modem_init = "ATZ";
    std::string modem_device = "/dev/modem";
    int speed = 115200;
    bool locked = false;
};

using AccountWatcher = void (*)();

void __init_account();
DialAccount* account_new();
void account_add(DialAccount* account);
void account_free(DialAccount* account);
DialAccount* account_clone(const DialAccount* account);
bool account_delete(DialAccount* account);
const std::vector<DialAccount*>& account_list();
bool account_is_locked(const DialAccount* account);
bool account_lock(DialAccount* account);
void account_unlock(DialAccount* account);
void account_add_watcher(AccountWatcher func);
void account_remove_watcher(AccountWatcher func);
void account_broadcast_watchers();
void account_phone_list_clear(DialAccount* account);
void account_dns_list_clear(DialAccount* account);
void account_domain_list_clear(DialAccount* account);
void account_phone_list_append(DialAccount* account, const char* text);
void account_dns_list_append(DialAccount* account, const char* text);
void account_domain_list_append(DialAccount* account, const char* text);
void account_script_list_clear(DialAccount* account);
void account_script_list_append(DialAccount* account, int type, const char* text);
void account_save();
void account_load();

// Connections

enum DialEvent {
    DIAL_LINK_DOWN = 0,
    DIAL_CONNECTING = 1,
    DIAL_CONNECTED = 2,
    DIAL_ERROR = 3,
    DIAL_MODEM_TEXT = 4,
    DIAL_INPUT_REQUEST = 5,
};

using DialCallback = void (*)(DialAccount* account, int event, const char* text, gpointer data);

void __init_connect();
int connect_start(DialAccount* account, DialCallback callback, gpointer data);
void connect_stop(DialAccount* account);
void connect_send(DialAccount* account, const char* text, int add_cr);
int connect_pid(DialAccount* account);
int connect_device(DialAccount* account);

struct MessageRow {
    int id;
    const char* text;
};
extern const MessageRow message_array[];
const char* msg(int id);

int g_string_find(const char* string, const char* find, int ignore_case);

// The modem line while the dialer holds it.

struct ModemPort {
    int fd = -1;
    struct termios attributes {};
    struct termios saved_attributes {};
    int speed = 0;
    // Lines without a carrier-detect signal (a pty, an adapter without modem lines) take the
    // carrier from the modem's result codes instead.
    bool soft_carrier_line = false;
    bool soft_carrier = false;
    std::string recent; // the last characters read, for the result codes
};

struct SpeedRow {
    int baud;
    speed_t constant;
};
extern const SpeedRow speeds[];

ModemPort* modem_new(int fd, int speed);
void modem_destroy(ModemPort* modem);
int modem_hangup(ModemPort* modem);
int modem_write(ModemPort* modem, const char* bytes, size_t length);
int modem_read(ModemPort* modem, char* buffer, size_t size);
int modem_read_ready(ModemPort* modem);
void modem_drain(ModemPort* modem);
void modem_set_speed(ModemPort* modem, int baud);
int modem_carrier(ModemPort* modem);
// A value from an account or the user that goes to the modem as one command or one line:
// control characters would end it early and start another.
std::string modem_line_text(const std::string& text);

// pppd, the serial line hand-over, programs and resolver entries

enum PppdError {
    PPPD_ERR_NO_RECORD = 1,
    PPPD_ERR_NOT_READY = 2,
    PPPD_ERR_LOCKED = 3,
    PPPD_ERR_NO_PERMISSION = 4,
};
extern int pppd_errno;

using PppdExitCallback = void (*)(gpointer data);

void dialknoblib_init();
void __init_sighndl();
void __init_ppp();
int pppd_exec(DialAccount* account, PppdExitCallback callback, gpointer data);
int pppd_modem_fd(DialAccount* account, int* fd);
int pppd_end_chat(DialAccount* account);
int pppd_device_number(DialAccount* account, int* unit);
int pppd_kill(DialAccount* account);
int pppd_pid(DialAccount* account);
void pppd_sigchld(int pid, int status);
int program_exec(DialAccount* account, const char* path);
// The argument list pppd is started with for the account and socket path.
std::vector<std::string> pppd_arguments(const DialAccount* account, const std::string& socket_path);

void dns_add_entries(DialAccount* account, int pid);
void dns_remove_entries();
// The lines with their newlines, the text after the last newline as last element.
bool j_read_lines(const char* path, std::vector<std::string>* lines);
int j_write_lines(const char* path, const std::vector<std::string>& lines);

void block_sigchld();
void unblock_sigchld();

// Where the dialer finds pppd and the system's files. Each has an environment variable so that
// a test rig or an unusual system can point it elsewhere.
std::string dialer_pppd_path();   // DIALKNOB_PPPD, /usr/sbin/pppd
std::string dialer_lock_dir();    // DIALKNOB_LOCK_DIR, /var/lock
std::string dialer_run_dir();     // DIALKNOB_RUN_DIR, /var/run
std::string dialer_resolv_conf(); // DIALKNOB_RESOLV_CONF, /etc/resolv.conf
std::string dialer_socket_dir();  // DIALKNOB_SOCKET_DIR, /tmp

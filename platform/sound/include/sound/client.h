#pragma once
// Client side of the sound server (soundhost): streams to play, monitor and record, and
// control connections for standby, server and player information, pans and cached samples.
//
// A host is empty (or "localhost", "unix:") for the user's default server, whose socket lives
// in $SOUNDHOST_DIR, else $XDG_RUNTIME_DIR/soundhost, else /tmp/soundhost-<uid>; a host that
// starts with '/' names such a directory itself. Other hosts are not served: connections to
// them fail. Every call that returns a descriptor returns -1 on failure.
#include <cstdint>
#include <string>
#include <vector>

// Format words: sample width, channels, stream or sample, and what the stream does.
constexpr uint32_t SOUND_BITS8 = 0x0000;
constexpr uint32_t SOUND_BITS16 = 0x0001;
constexpr uint32_t SOUND_MONO = 0x0010;
constexpr uint32_t SOUND_STEREO = 0x0020;
constexpr uint32_t SOUND_STREAM = 0x0000;
constexpr uint32_t SOUND_SAMPLE = 0x0100;
constexpr uint32_t SOUND_ADPCM = 0x0200;
constexpr uint32_t SOUND_PLAY = 0x1000;
constexpr uint32_t SOUND_MONITOR = 0x0000;
constexpr uint32_t SOUND_RECORD = 0x2000;
constexpr uint32_t SOUND_LOOP = 0x2000;
constexpr uint32_t SOUND_MASK_BITS = 0x000F;
constexpr uint32_t SOUND_MASK_CHAN = 0x00F0;
constexpr uint32_t SOUND_MASK_MODE = 0x0F00;
constexpr uint32_t SOUND_MASK_FUNC = 0xF000;

constexpr int SOUND_DEFAULT_RATE = 44100;
constexpr int SOUND_VOLUME_BASE = 256; // a pan of 256 plays at full level
constexpr size_t SOUND_NAME_MAX = 128;

enum SoundStandbyMode {
    SOUND_STANDBY_ERROR = 0,
    SOUND_ON_STANDBY = 1,
    SOUND_ON_AUTOSTANDBY = 2,
    SOUND_RUNNING = 3,
};

struct SoundServerInfo {
    int version = 0;
    uint32_t format = 0;
    int rate = 0;
};
// A connected stream (monitor, play or record).
struct SoundPlayerInfo {
    int id = 0;
    std::string name;
    int rate = 0;
    int left_vol = 0, right_vol = 0;
    uint32_t format = 0;
};
struct SoundSampleInfo {
    int id = 0;
    std::string name;
    int rate = 0;
    int left_vol = 0, right_vol = 0;
    uint32_t format = 0;
    uint32_t length = 0; // bytes
};
struct SoundAllInfo {
    SoundServerInfo server;
    std::vector<SoundPlayerInfo> players;
    std::vector<SoundSampleInfo> samples;
};

// The socket file of a host; empty when the host is not served.
std::string sound_socket_path(const std::string& host);

int sound_play_stream(uint32_t format, int rate, const std::string& host, const std::string& name);
int sound_monitor_stream(uint32_t format, int rate, const std::string& host,
                         const std::string& name);
int sound_record_stream(uint32_t format, int rate, const std::string& host,
                        const std::string& name);
int sound_open_control(const std::string& host);
void sound_close(int fd);

// Control requests on a descriptor from sound_open_control. Those returning bool are false when
// the server refused or the connection failed.
SoundStandbyMode sound_get_standby_mode(int fd);
bool sound_standby(int fd);
bool sound_resume(int fd);
bool sound_get_all_info(int fd, SoundAllInfo& info);
bool sound_set_stream_pan(int fd, int stream_id, int left, int right);
bool sound_set_default_sample_pan(int fd, int sample_id, int left, int right);
bool sound_sample_play(int fd, int sample_id);
// Puts a sample into the server's cache; returns its id, or -1.
int sound_sample_cache(int fd, uint32_t format, int rate, const std::string& name,
                       const std::vector<uint8_t>& data);

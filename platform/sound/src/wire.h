#pragma once
// What travels over a soundhost socket, in the machine's own byte order (the socket is local).
//
// Every connection starts with a SoundHello; the server answers with one int32: the new
// stream's id (a control connection gets 0) or a negative error. A stream connection then
// carries nothing but sample data; a control connection carries SoundRequest records, each
// followed by `length` payload bytes and answered by a SoundReply and its payload.
#include <cstdint>

constexpr char SOUND_MAGIC[4] = {'S', 'N', 'D', 'H'};
constexpr uint32_t SOUND_PROTOCOL_VERSION = 1;
constexpr int SOUND_SERVER_VERSION = 1;
// Longest payload a request or reply may carry (a cached sample of about 95 s of CD audio).
constexpr uint32_t SOUND_PAYLOAD_MAX = 16u << 20;

enum SoundConnectionKind : uint32_t {
    SOUND_CONN_CONTROL = 0,
    SOUND_CONN_PLAY = 1,
    SOUND_CONN_MONITOR = 2,
    SOUND_CONN_RECORD = 3,
};

struct SoundHello {
    char magic[4];
    uint32_t protocol;
    uint32_t kind;
    uint32_t format;
    int32_t rate;
    char name[128];
};
static_assert(sizeof(SoundHello) == 148);

enum SoundOp : uint32_t {
    SOUND_OP_STANDBY_MODE = 1,
    SOUND_OP_STANDBY = 2,
    SOUND_OP_RESUME = 3,
    SOUND_OP_ALL_INFO = 4,
    SOUND_OP_STREAM_PAN = 5,
    SOUND_OP_SAMPLE_PAN = 6,
    SOUND_OP_SAMPLE_PLAY = 7,
    SOUND_OP_SAMPLE_CACHE = 8,
};

struct SoundRequest {
    uint32_t op;
    int32_t id;
    int32_t left;
    int32_t right;
    uint32_t format;
    int32_t rate;
    uint32_t length;
    char name[128];
};
static_assert(sizeof(SoundRequest) == 156);

struct SoundReply {
    int32_t status; // < 0: refused
    uint32_t length;
};
static_assert(sizeof(SoundReply) == 8);

// Payload of SOUND_OP_ALL_INFO: a header, then the players, then the samples.
struct SoundWireServer {
    int32_t version;
    uint32_t format;
    int32_t rate;
    int32_t players;
    int32_t samples;
};
static_assert(sizeof(SoundWireServer) == 20);

struct SoundWirePlayer {
    int32_t id;
    int32_t rate;
    int32_t left;
    int32_t right;
    uint32_t format;
    char name[128];
};
static_assert(sizeof(SoundWirePlayer) == 148);

struct SoundWireSample {
    int32_t id;
    int32_t rate;
    int32_t left;
    int32_t right;
    uint32_t format;
    uint32_t length;
    char name[128];
};
static_assert(sizeof(SoundWireSample) == 152);

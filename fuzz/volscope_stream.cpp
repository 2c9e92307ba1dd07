// What the sound server sends the level meter: the stream manager's answer about the server,
// its players and samples (the first byte gives its length in 8-byte units; it arrives over a
// local socket pair as from the server), then the monitor stream's bytes for one sample buffer.
// Both go through what the applet computes from them: levels, peaks, scope columns, and the
// manager's columns and sliders.
#include "core.h"
#include "fuzz_support.h"
#include "sound/client.h"
#include "wire.h"

#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void meters(std::span<const int16_t, VOLSCOPE_BUFFER_WORDS> words) {
    int left = 0, right = 0;
    levels_from_buffer(words, left, right);
    for (int mode = 0; mode <= 2; ++mode)
        for (int segments : {1, 7, 64})
            (void)peak_segment(next_peak(mode, left, right, segments % 5), segments);
    (void)lit_segments(left, 12);
    (void)percent_frame(right, 3);
    for (int count : {1, 20, 200})
        for (int scale : {0, 1, 3, 100}) {
            const int k = scope_frames_per_column(scale, count);
            for (int c = 0; c < count; c += 7)
                (void)scope_column(words, c, k, 12);
        }
}

void manager(const SoundAllInfo& info) {
    (void)format_bits(info.server.format);
    (void)format_channels(info.server.format);
    for (const SoundPlayerInfo& p : info.players) {
        (void)stream_type_name(format_stream_type(p.format));
        (void)volume_for(p.left_vol, p.right_vol);
        (void)balance_for(p.left_vol, p.right_vol);
        int l = 0, r = 0;
        pans_for_volume(p.left_vol, p.right_vol, 0.5, l, r);
        pans_for_balance(p.left_vol, p.right_vol, -0.25, l, r);
    }
    for (const SoundSampleInfo& s : info.samples) {
        (void)format_sample_looping(s.format);
        (void)format_sample_playing(s.format);
        for (bool time : {false, true})
            (void)sample_length_text(s.length, s.rate, format_bits(s.format),
                                     format_channels(s.format), time);
        int l = 0, r = 0;
        pans_for_volume(s.left_vol, s.right_vol, 1.0, l, r);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t answer = std::min(size - 1, size_t(data[0]) * 8);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    const SoundReply head{0, uint32_t(answer)};
    if (write(pair[1], &head, sizeof head) != ssize_t(sizeof head) ||
        write(pair[1], data + 1, answer) != ssize_t(answer))
        std::abort();
    shutdown(pair[1], SHUT_WR);
    SoundAllInfo info;
    if (sound_get_all_info(pair[0], info)) manager(info);
    close(pair[0]);
    close(pair[1]);

    std::array<int16_t, VOLSCOPE_BUFFER_WORDS> words{};
    std::memcpy(words.data(), data + 1 + answer,
                std::min(size - 1 - answer, sizeof words));
    meters(words);
    return 0;
}

#pragma once
// The arithmetic behind volscope's display and stream manager, free of GTK so that it can be
// checked on its own.
#include <cstdint>
#include <span>
#include <string>

constexpr int VOLSCOPE_BUFFER_BYTES = 4096;
constexpr int VOLSCOPE_BUFFER_WORDS = VOLSCOPE_BUFFER_BYTES / 2;

enum class PeakMode { off = 0, active = 1, smooth = 2 };
enum SizeClass { SIZE_TINY = 0, SIZE_STANDARD = 1, SIZE_LARGE = 2, SIZE_HUGE = 3 };

// Levels 0-100 of the two channels from the words of the sample buffer.
void levels_from_buffer(std::span<const int16_t, VOLSCOPE_BUFFER_WORDS> words, int& left,
                        int& right);

// The peak after one frame at level v, from the old peak p with falloff f.
int next_peak(int mode, int v, int p, int f);
// Segments lit for a level (0-100), and the segment of a peak (0: none), of n segments.
int lit_segments(int v, int n);
int peak_segment(int peak, int n);
// Frame of a percentage strip of `frames` frames for a percentage.
int percent_frame(int percent, int frames);

// Stereo frames per scope column for `count` columns at the wanted scale.
int scope_frames_per_column(int scale, int count);
// Height (or width) of column c within the extent a, from the buffer.
int scope_column(std::span<const int16_t, VOLSCOPE_BUFFER_WORDS> words, int c, int k, int a);

SizeClass size_class_for_pixels(int pixels);

// Frames per second as the frame timer can keep them: at least 1, at most one a millisecond (a
// hand-edited setting must not make a timer of 0 ms, which would spin).
constexpr int VOLSCOPE_MAX_FPS = 1000;
int usable_fps(int fps);
// The frame timer's interval for a setting of fps.
int frame_interval_ms(int fps);

// Stream manager: what a format word says.
int format_bits(uint32_t format);
int format_channels(uint32_t format);
enum StreamType {
    STREAM_MONITOR = 0,
    STREAM_PLAY = 1,
    STREAM_RECORD = 2,
    STREAM_SAMPLE = 3,
    STREAM_PCM = 4
};
int format_stream_type(uint32_t format);
const char* stream_type_name(int type);
bool format_sample_looping(uint32_t format);
bool format_sample_playing(uint32_t format);

// Scales of the manager: the volume shown, the balance shown, and the pans that moving either
// asks for.
int volume_for(int left, int right);
double balance_for(int left, int right);
void pans_for_volume(int left, int right, double v, int& new_left, int& new_right);
void pans_for_balance(int left, int right, double b, int& new_left, int& new_right);

// The sample length column: bytes, or minutes, seconds and tenths in time display.
std::string sample_length_text(uint32_t length, int rate, int bits, int channels, bool time);

// SPDX-License-Identifier: GPL-2.0-or-later
/* The encoders of a video, opened with their settings: the one place the
 * writer takes them from, and the benchmark that encodes a video again
 * with the same. Each uses the processor cores this process may run on,
 * up to where more buys no speed, with its memory bounded: the frames an
 * encoder holds grow with its threads and its look-ahead. */
#ifndef QVL_PLAYER_ENCODER_SETTINGS_H
#define QVL_PLAYER_ENCODER_SETTINGS_H

#include <string>

extern "C" {
struct AVCodecContext;
}

namespace qvl {

/* The video encoder `name` (libx264, libvpx-vp9) opened for width x height
 * frames in 4:2:0 at `rate` a second, BT.709 in video range; a global
 * header when the container takes one. Null with one line in `error`. */
AVCodecContext *open_video_encoder(const char *name, int width, int height, int rate, bool global_header,
                                   std::string &error);

/* True when the video encoder `c`, as opened, takes longer over a frame
 * than the conversion of the drawn pixels into it: then the encoder
 * alone sets the pace, and a frame converted ahead of it keeps it busy. */
bool slower_than_conversion(const AVCodecContext *c);

/* The sound encoder `name` (aac, flac, libopus) opened for stereo of
 * `sample_format` (an AVSampleFormat) at `sample_rate`. Null with one line
 * in `error`. */
AVCodecContext *open_audio_encoder(const char *name, int sample_format, int sample_rate, bool global_header,
                                   std::string &error);

/* The processor cores this process may run on. */
int usable_cores();

} // namespace qvl

#endif

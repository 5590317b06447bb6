// SPDX-License-Identifier: GPL-2.0-or-later
/* Sound comes with one, two or more interleaved channels (a file, what
 * Audacious plays); the spectrum a plug-in gets is of two. Every host
 * brings its frames to two channels with this one rule. */
#ifndef QVL_HOST_DOWNMIX_H
#define QVL_HOST_DOWNMIX_H

namespace qvl {

/* `frames` frames of `channels` interleaved samples into as many stereo
 * frames. One channel goes to both sides; with more than two, the first two
 * are left and right, the third and fourth (centre and low-frequency in the
 * usual layouts) go half to each side, the rest alternate left, right.
 * Each side is scaled by its total weight, so full scale stays full scale.
 * A sample that is not a finite number (NaN, an infinity) is taken as
 * silence, and one past 64 times full scale as that: every sample a host
 * takes in passes here, so no such sample reaches a spectrum, a sound
 * device or an encoder. Nothing is written for 0 channels or fewer. */
void to_stereo(const float *in, int channels, int frames, float *stereo);

} // namespace qvl

#endif

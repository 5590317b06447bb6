// SPDX-License-Identifier: GPL-2.0-or-later
/* The spectrum a visualization plug-in is handed: per channel, the 256
 * lowest bins of a 512-point FFT of the 512 frames being heard, as unsigned
 * 16-bit magnitudes in signed 16-bit slots (the plug-in record's type).
 *
 * Scale: linear magnitude, Hann-windowed, so that a full-scale sine at the
 * centre of a bin reads 0.9 x 65535 there; larger values are clipped at
 * 65535. Linear keeps 20 dB a factor of ten; the headroom keeps loud tonal
 * music from pinning the landscape at its cap, and the plug-in's own square
 * root lifts the quiet bins.
 *
 * One Spectrum belongs to one thread; FFTW's planner runs in the
 * constructor, so construct on the thread that makes other plans. */
#ifndef QVL_HOST_SPECTRUM_H
#define QVL_HOST_SPECTRUM_H

#include <stdint.h>

namespace qvl {

class Spectrum {
public:
	static constexpr int frames = 512;
	static constexpr int bins = 256;
	static constexpr double full_scale_sine = 0.9 * 65535;

	Spectrum();
	~Spectrum();
	Spectrum(const Spectrum &) = delete;
	Spectrum &operator=(const Spectrum &) = delete;

	/* False when FFTW could not plan (out of memory); compute() then
	 * delivers zeros. */
	bool ok() const { return plan_ != nullptr; }

	/* `stereo` holds 512 interleaved left/right frames, nominally -1..1.
	 * `channels` is what the plug-in asked for: 1 gives the mix of both
	 * channels in both halves, 2 or more gives left then right. Returns
	 * false, writing nothing, for 0 or less: nothing is to be delivered.
	 * Allocates nothing. */
	bool compute(const float *stereo, int channels, int16_t out[2][bins]);

private:
	void transform(int16_t *out);

	float *in_ = nullptr;         // windowed samples, FFTW-aligned
	void *spectrum_ = nullptr;    // fftwf_complex[frames / 2 + 1]
	void *plan_ = nullptr;        // fftwf_plan
	float window_[frames];
};

} // namespace qvl

#endif

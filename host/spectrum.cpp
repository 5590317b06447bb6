// SPDX-License-Identifier: GPL-2.0-or-later
// The player's spectrum: Hann window, one real FFT per channel, magnitudes.
#include "spectrum.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>

namespace qvl {

namespace {

// A Hann window's coefficients sum to N/2, so a sine of amplitude A at a
// bin's centre gives a magnitude of A * N / 4 in that bin.
constexpr double full_scale_magnitude = Spectrum::frames / 4.0;
constexpr float scale = float(Spectrum::full_scale_sine / full_scale_magnitude);

} // namespace

Spectrum::Spectrum()
{
	for (int i = 0; i < frames; i++)
		window_[i] = float(0.5 - 0.5 * std::cos(2 * M_PI * i / frames));
	in_ = fftwf_alloc_real(frames);
	fftwf_complex *out = fftwf_alloc_complex(frames / 2 + 1);
	spectrum_ = out;
	// ESTIMATE: measuring would cost start-up time (and overwrite the
	// buffers) for a transform this small.
	if (in_ && out)
		plan_ = fftwf_plan_dft_r2c_1d(frames, in_, out, FFTW_ESTIMATE);
}

Spectrum::~Spectrum()
{
	if (plan_)
		fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
	fftwf_free(spectrum_);
	fftwf_free(in_);
}

void Spectrum::transform(int16_t *out)
{
	if (!plan_) {
		std::fill(out, out + bins, int16_t(0));
		return;
	}
	fftwf_execute(static_cast<fftwf_plan>(plan_));
	const fftwf_complex *x = static_cast<const fftwf_complex *>(spectrum_);
	for (int k = 0; k < bins; k++) {
		float m = std::hypot(x[k][0], x[k][1]) * scale;
		// A file of floats may hold NaN or infinities; neither may reach
		// the integer conversion.
		uint16_t v = std::isnan(m) ? 0 : m >= 65535.0f ? 65535 : uint16_t(m + 0.5f);
		// The bits of an unsigned magnitude, as the record carries them.
		out[k] = int16_t(v);
	}
}

bool Spectrum::compute(const float *stereo, int channels, int16_t out[2][bins])
{
	if (channels <= 0)
		return false;
	if (channels == 1) {
		for (int i = 0; i < frames; i++)
			in_[i] = 0.5f * (stereo[2 * i] + stereo[2 * i + 1]) * window_[i];
		transform(out[0]);
		std::copy(out[0], out[0] + bins, out[1]);
		return true;
	}
	for (int c = 0; c < 2; c++) {
		for (int i = 0; i < frames; i++)
			in_[i] = stereo[2 * i + c] * window_[i];
		transform(out[c]);
	}
	return true;
}

} // namespace qvl

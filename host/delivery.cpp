// SPDX-License-Identifier: GPL-2.0-or-later
// Handing a plug-in its spectrum and its PCM.
#include "delivery.h"

#include "vis_host.h"

namespace qvl {

Delivery::Delivery(Guest &guest, const VisPlugin *vp) : guest_(guest), vp_(vp) {}

bool Delivery::wanted() const
{
	// A PCM count without a render_pcm callback asks for nothing; hand_over repeats this test, so
	// change both together.
	return freq_channels(vp_) > 0 || (vp_->num_pcm_chs_wanted > 0 && vp_->render_pcm);
}

void Delivery::hand_over(const float *heard)
{
	if (spectrum_.compute(heard, freq_channels(vp_), freq_))
		guest_.render_freq(freq_);
	if (vp_->num_pcm_chs_wanted > 0 && vp_->render_pcm) {
		// Splits the interleaved frames, filling both sides even when one channel is wanted:
		// heard[7] lands in pcm_[1][3].
		for (int i = 0; i < Spectrum::frames; i++)
			for (int c = 0; c < 2; c++)
				pcm_[c][i] = to_s16(heard[2 * i + c]);
		guest_.render_pcm(pcm_);
	}
}

} // namespace qvl

// SPDX-License-Identifier: GPL-2.0-or-later
// A ring of recent stereo frames.
#include "frame_ring.h"

namespace qvl {

FrameRing::FrameRing(int capacity)
	: capacity_(std::max(capacity, window)), ring_(size_t(capacity_) * 2, 0.0f)
{
}

void FrameRing::clear(int64_t from)
{
	// window_before still counts the frames just before `from` as kept, so they read as zeros only
	// because of this fill.
	std::fill(ring_.begin(), ring_.end(), 0.0f);
	written_ = from;
}

void FrameRing::write(const float *stereo, long frames)
{
	for (long i = 0; i < frames; i++) {
		// Frame n goes to slot n % capacity_, the rule window_before reads by.
		size_t at = size_t((written_ + i) % capacity_) * 2;
		ring_[at] = stereo[2 * i];
		ring_[at + 1] = stereo[2 * i + 1];
	}
	written_ += frames;
}

void FrameRing::window_before(int64_t end, float *stereo) const
{
	for (int i = 0; i < window; i++) {
		int64_t f = end - window + i;
		// With 600 written and a capacity of 512, frames 88 to 599 are kept; 599 overwrote 87.
		bool kept = f >= 0 && f < written_ && f >= written_ - capacity_;
		size_t at = size_t(kept ? f % capacity_ : 0) * 2;
		stereo[2 * i] = kept ? ring_[at] : 0.0f;
		stereo[2 * i + 1] = kept ? ring_[at + 1] : 0.0f;
	}
}

} // namespace qvl

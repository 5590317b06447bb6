// SPDX-License-Identifier: GPL-2.0-or-later
/* When deliveries are due: points of a fixed grid, `rate` a second, so that
 * the rate does not drift with the time a frame takes. A delivery is never
 * queued: when one ends past the next point (a frame slower than the
 * period, a stall in a dialog), every point passed is dropped and the next
 * is the first point still ahead, so a stall is followed by no burst of
 * catch-up deliveries. Times are monotonic microseconds. */
#ifndef QVL_PLAYER_PACER_H
#define QVL_PLAYER_PACER_H

#include <stdint.h>

namespace qvl {

class Pacer {
public:
	explicit Pacer(int rate) : rate_(rate) {}

	/* The grid from `now`: the first delivery is due at once. */
	void start(int64_t now);
	/* When the next delivery is due. */
	int64_t due() const;
	/* A delivery made, ending at `now`: the next is due at the first
	 * point after `now`. Returns how many points were dropped. */
	int64_t delivered(int64_t now);

private:
	int rate_;
	int64_t origin_ = 0;
	int64_t point_ = 0; // due at origin_ + point_ / rate_ seconds
};

} // namespace qvl

#endif

// SPDX-License-Identifier: GPL-2.0-or-later
// The grid deliveries are due on.
#include "pacer.h"

#include <algorithm>

namespace qvl {

void Pacer::start(int64_t now)
{
	origin_ = now;
	point_ = 0;
}

// Each point from the grid's origin, never summed from rounded periods,
// so that 60 a second is 60 a second over any length of time.
int64_t Pacer::due() const
{
	return origin_ + point_ * 1000000 / rate_;
}

int64_t Pacer::delivered(int64_t now)
{
	int64_t next = point_ + 1;
	if (now >= origin_)
		next = std::max(next, (now - origin_) * rate_ / 1000000 + 1);
	int64_t dropped = next - point_ - 1;
	point_ = next;
	return dropped;
}

} // namespace qvl

// SPDX-License-Identifier: GPL-2.0-or-later
/* Seconds on the monotonic clock, for timing the stages of a run (its
 * progress line, its report). Only differences mean anything. */
#ifndef QVL_PLAYER_STOPWATCH_H
#define QVL_PLAYER_STOPWATCH_H

#include <chrono>

namespace qvl {

inline double now_seconds()
{
	using namespace std::chrono;
	return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace qvl

#endif

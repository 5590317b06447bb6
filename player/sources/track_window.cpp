// SPDX-License-Identifier: GPL-2.0-or-later
// The window of a track heard at a moment.
#include "track_window.h"

#include <algorithm>
#include <cstdio>

namespace qvl {

// Serves the 512 frames before any moment of a track by pulling the source forward through read(),
// which also copies each frame into the ring. Windows are then cut from the ring alone. A short
// read sets at_end_, which holds until rewind() or seek().
int64_t frame_at(int64_t microseconds, int rate)
{
	return microseconds * rate / 1000000;
}

std::string ended_early_line(const std::string &name, int64_t frames, int rate)
{
	// In tenths of a second, m:ss.t, rounded once.
	int64_t tenths = (frames * 10 + rate / 2) / rate;
	// Rounding before the split carries properly: 59.96 s becomes 600 tenths, printed 1:00.0, not
	// 0:60.0.
	char at[48];
	std::snprintf(at, sizeof at, "%d:%02d.%d", int(tenths / 600), int(tenths % 600 / 10), int(tenths % 10));
	return name + ": ended early at " + at + ": the file was cut short";
}

TrackWindow::TrackWindow(Source &source) : source_(source), scratch_(size_t(chunk_frames) * 2) {}

void TrackWindow::rewind()
{
	source_.rewind();
	ring_.clear();
	at_end_ = false;
}

void TrackWindow::seek(int64_t frame)
{
	source_.seek(frame);
	ring_.clear(frame);
	at_end_ = false;
}

long TrackWindow::read(float *stereo, long frames)
{
	long got = at_end_ ? 0 : source_.read(stereo, frames);
	if (got < frames)
		at_end_ = true;
	ring_.write(stereo, got);
	return got;
}

void TrackWindow::before(int64_t position, float *stereo)
{
	// Without the at_end_ test, a position past the track's end would loop forever on empty reads.
	while (ring_.written() < position && !at_end_)
		read(scratch_.data(), long(std::min<int64_t>(position - ring_.written(), chunk_frames)));
	// Clamped, so past the end the last frames read are given.
	kept_before(std::min(position, ring_.written()), stereo);
}

void TrackWindow::before_time(int64_t microseconds, float *stereo)
{
	before(frame_at(microseconds, source_.rate()), stereo);
}

void TrackWindow::kept_before(int64_t position, float *stereo) const
{
	ring_.window_before(position, stereo);
}

} // namespace qvl

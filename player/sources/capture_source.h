// SPDX-License-Identifier: GPL-2.0-or-later
/* Live input in place of a track: what a PulseAudio server (or PipeWire's
 * PulseAudio service) records from a source, by default the monitor of the
 * default output, so the landscape follows whatever the desktop plays.
 *
 * A thread of its own blocks in the client library's reads and keeps the
 * newest frames as a ring; the main thread takes 512 of them whenever it
 * delivers. Nothing captured is ever played back: read() gives
 * nothing, so an audio device fed from here would only play silence. */
#ifndef QVL_PLAYER_CAPTURE_SOURCE_H
#define QVL_PLAYER_CAPTURE_SOURCE_H

#include "source.h"

#include <glib.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace qvl {

class Capture : public Source {
public:
	static constexpr int rate_hz = 44100;

	/* Records from `device`, or from the default output's monitor when it
	 * is empty; nullptr with one line in `error` when no capture opens
	 * (no server, no such source). Call from the main thread. */
	static std::unique_ptr<Capture> open(const std::string &device, std::string &error);
	~Capture() override;

	int rate() const override { return rate_hz; }
	int64_t length() const override { return 0; }
	const std::string &title() const override { return title_; }
	long read(float *, long) override { return 0; }
	void rewind() override {}

	/* The 512 interleaved stereo frames the listener hears now (zeros
	 * before the first ones came): from a monitor, those recorded the
	 * monitored sink's latency ago, as the server reports it, for the
	 * sink to play them only then; false, leaving `stereo` alone, once the
	 * capture is lost. */
	bool latest(float *stereo);
	/* Shows what is recorded `ms` milliseconds later still. */
	void set_delay_ms(int ms);
	/* True once a read failed: the server went away or dropped us. */
	bool lost();
	/* One line saying what was lost and why. */
	std::string problem();

	/* Called once, from the main loop, when the capture is lost. */
	std::function<void()> on_lost;

private:
	struct Shared;
	Capture(std::shared_ptr<Shared> shared, std::string title);
	static void read_until_lost(std::shared_ptr<Shared> shared);

	std::shared_ptr<Shared> shared_;
	std::thread reader_;
	std::string title_;
	GSource *notice_ = nullptr; // wakes the main loop for on_lost
};

} // namespace qvl

#endif

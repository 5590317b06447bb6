// SPDX-License-Identifier: GPL-2.0-or-later
// The timing of what the player hands a plug-in: with a clock and a sound
// device the test drives, each delivery holds exactly the 512 frames being
// heard at that moment, from a track whose every frame is marked with its
// number.
#include "audio_device.h"
#include "delivery.h"
#include "pacer.h"
#include "playback.h"
#include "player.h"
#include "track_window.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr int rate = 44100;
constexpr int window = qvl::FrameRing::window;

// Frame i holds i + 1 on the left and -(i + 1) on the right, in units of
// 2^-20, so that every frame names itself and none is silence.
float mark(int64_t frame) { return float(frame + 1) / float(1 << 20); }

class Ramp : public qvl::Source {
public:
	explicit Ramp(int64_t frames) : length_(frames) {}
	int rate() const override { return ::rate; }
	int64_t length() const override { return length_; }
	const std::string &title() const override { return title_; }
	long read(float *stereo, long frames) override
	{
		long n = long(std::min<int64_t>(frames, length_ - next_));
		for (long i = 0; i < n; i++, next_++) {
			stereo[2 * i] = mark(next_);
			stereo[2 * i + 1] = -mark(next_);
		}
		return n;
	}
	void rewind() override { next_ = 0; }

private:
	int64_t length_, next_ = 0;
	std::string title_ = "ramp";
};

// What a window holds, in words: "N zeros, frames A..B, M zeros", the
// zeros left out where there are none; or what is wrong with it.
std::string contents(const float *stereo)
{
	auto zero = [&](int i) { return stereo[2 * i] == 0 && stereo[2 * i + 1] == 0; };
	int lead = 0, trail = 0;
	while (lead < window && zero(lead))
		lead++;
	if (lead == window)
		return "silence";
	while (zero(window - 1 - trail))
		trail++;
	int64_t first = int64_t(double(stereo[2 * lead]) * (1 << 20)) - 1;
	for (int i = lead; i < window - trail; i++)
		if (stereo[2 * i] != mark(first + i - lead) || stereo[2 * i + 1] != -mark(first + i - lead))
			return "not the track in order at slot " + std::to_string(i);
	std::string text = "frames " + std::to_string(first) + ".." + std::to_string(first + window - lead - trail - 1);
	if (lead > 0)
		text = std::to_string(lead) + " zeros, " + text;
	if (trail > 0)
		text += ", " + std::to_string(trail) + " zeros";
	return text;
}

// The window just before frame `end` of the track, in the same words.
std::string before(int64_t end)
{
	if (end <= 0)
		return "silence";
	std::string frames = "frames " + std::to_string(std::max<int64_t>(0, end - window)) + ".." + std::to_string(end - 1);
	return end < window ? std::to_string(window - end) + " zeros, " + frames : frames;
}

// ---------------------------------------------------------------------------
// By the clock: the frames just before the position the clock gives.

struct Step {
	enum What { play, pause, stop, look } what;
	int64_t at_us;       // on the test's clock
	int64_t end = 0;     // look: the frame the window ends before
};

struct ClockCase {
	const char *name;
	int64_t length;
	std::vector<Step> steps;
};

std::ostream &operator<<(std::ostream &o, const ClockCase &c) { return o << c.name; }

class ByTheClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ByTheClock, WindowEndsAtThePosition)
{
	const ClockCase &c = GetParam();
	int64_t now = 0;
	qvl::Playback playback(std::make_unique<Ramp>(c.length), [&] { return now; });
	for (const Step &s : c.steps) {
		now = s.at_us;
		switch (s.what) {
		case Step::play: playback.play(); break;
		case Step::pause: playback.pause(); break;
		case Step::stop: playback.stop(); break;
		case Step::look: {
			float heard[2 * window];
			ASSERT_TRUE(playback.heard(heard)) << "at " << s.at_us << " us";
			EXPECT_EQ(contents(heard), before(s.end)) << "at " << s.at_us << " us";
			EXPECT_EQ(playback.position_seconds(), double(s.end) / rate) << "at " << s.at_us << " us";
			break;
		}
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Runs, ByTheClock, ::testing::Values(
	ClockCase{"start", 441000, {{Step::play, 5000000}, {Step::look, 5000000, 0}, {Step::look, 5000023, 1},
	                             {Step::look, 5010000, 441}}},
	// 1/44100 s is not a whole number of microseconds: frames are counted
	// from the start, never summed from rounded steps.
	ClockCase{"steady", 441000, {{Step::play, 0}, {Step::look, 1000000, 44100}, {Step::look, 1016666, 44834},
	                             {Step::look, 9000000, 396900}}},
	ClockCase{"end_holds_the_last", 44100, {{Step::play, 0}, {Step::look, 1000000, 44100},
	                                         {Step::look, 3000000, 44100}}},
	ClockCase{"pause_holds", 441000, {{Step::play, 0}, {Step::pause, 500000}, {Step::play, 2500000},
	                                  {Step::look, 2600000, 26460}}},
	ClockCase{"stop_rewinds", 441000, {{Step::play, 0}, {Step::look, 2000000, 88200}, {Step::stop, 2100000},
	                                   {Step::play, 3000000}, {Step::look, 3100000, 4410}}}),
	[](const ::testing::TestParamInfo<ClockCase> &i) { return std::string(i.param.name); });

// The clock the player runs on is the monotonic clock, at its speed: the
// position lies between what the times read just around play and look
// allow, however slow the machine.
TEST(RealClock, PositionFollowsTheMonotonicClock)
{
	qvl::Playback playback(std::make_unique<Ramp>(441000));
	int64_t a = g_get_monotonic_time();
	playback.play();
	int64_t b = g_get_monotonic_time();
	g_usleep(300000);
	int64_t c = g_get_monotonic_time();
	float heard[2 * window];
	ASSERT_TRUE(playback.heard(heard));
	int64_t d = g_get_monotonic_time();
	std::string got = contents(heard);
	int64_t end = std::stoll(got.substr(got.find("..") + 2)) + 1;
	EXPECT_GE(end, qvl::frame_at(c - b, rate)) << got;
	EXPECT_LE(end, qvl::frame_at(d - a, rate)) << got;
}

// ---------------------------------------------------------------------------
// Through a device: what it pulled less the two buffers it holds, plus the
// time since its last pull, never past what it pulled.

class PulledByTheTest : public qvl::AudioDevice {
public:
	bool open(int, Pull callback, void *data, std::string &) override
	{
		pull_ = callback;
		data_ = data;
		return true;
	}
	int buffer_frames() const override { return 1024; }
	void run(bool on) override { running = on; }
	void lock() override {}
	void unlock() override {}
	bool lost() const override { return false; }
	void close() override {}

	// One buffer, as the device's thread would pull it; silence while the
	// device rests.
	std::vector<int16_t> pull()
	{
		std::vector<int16_t> out(2 * 1024, 0);
		if (running)
			pull_(data_, out.data(), 1024);
		return out;
	}
	bool running = false;

private:
	Pull pull_ = nullptr;
	void *data_ = nullptr;
};

struct DeviceStep {
	int64_t at_us;
	bool pull;       // else look
	int64_t end = 0; // look: the frame the window ends before
};

struct DeviceCase {
	const char *name;
	std::vector<DeviceStep> steps; // play is at 0
};

std::ostream &operator<<(std::ostream &o, const DeviceCase &c) { return o << c.name; }

class ThroughADevice : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(ThroughADevice, WindowEndsWhereTheListenerIs)
{
	const DeviceCase &c = GetParam();
	int64_t now = 0;
	qvl::Playback playback(std::make_unique<Ramp>(441000), [&] { return now; });
	auto owned = std::make_unique<PulledByTheTest>();
	PulledByTheTest *device = owned.get();
	std::string error;
	ASSERT_TRUE(playback.open_audio(std::move(owned), error));
	playback.play();
	ASSERT_TRUE(device->running);
	int64_t sent = 0;
	for (const DeviceStep &s : c.steps) {
		now = s.at_us;
		if (s.pull) {
			// What goes out is the track, in order, as 16-bit samples.
			std::vector<int16_t> out = device->pull();
			for (int i = 0; i < 1024; i++, sent++)
				ASSERT_EQ(out[2 * i], qvl::to_s16(mark(sent))) << "frame " << sent;
			continue;
		}
		float heard[2 * window];
		ASSERT_TRUE(playback.heard(heard));
		EXPECT_EQ(contents(heard), before(s.end)) << "at " << s.at_us << " us, " << sent << " frames sent";
	}
}

// 1024 frames last 23,220 us at 44.1 kHz.
INSTANTIATE_TEST_SUITE_P(Runs, ThroughADevice, ::testing::Values(
	DeviceCase{"filling", {{0, true}, {0, false, 0}, {10000, false, 0}, {23220, true}, {23220, false, 0},
	                       {46440, true}, {46440, false, 1024}}},
	DeviceCase{"between_pulls", {{0, true}, {23220, true}, {46440, true}, {56440, false, 1024 + 441},
	                             {69660, true}, {69660, false, 2048}, {79660, false, 2048 + 441}}},
	// A late pull: the listener is heard no further than what was sent.
	DeviceCase{"late_pull", {{0, true}, {23220, true}, {46440, true}, {100000, false, 3072},
	                         {110000, true}, {110000, false, 2048}}},
	DeviceCase{"steady", {{0, true}, {23220, true}, {46440, true}, {69660, true}, {92880, true}, {116100, true},
	                      {116100, false, 4096}, {126100, false, 4096 + 441}}}),
	[](const ::testing::TestParamInfo<DeviceCase> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// A window read offline at a moment is what a run by the clock hands over
// at that moment.

TEST(TrackWindow, OfflineIsTheRealTimeWindow)
{
	int64_t now = 0;
	qvl::Playback playback(std::make_unique<Ramp>(100000), [&] { return now; });
	Ramp offline_source(100000);
	qvl::TrackWindow offline(offline_source);
	playback.play();
	for (int k = 0; k < 200; k++) {
		now = k * 1000000 / 60;
		float live[2 * window], made[2 * window];
		ASSERT_TRUE(playback.heard(live));
		offline.before_time(now, made);
		ASSERT_EQ(std::vector<float>(live, live + 2 * window), std::vector<float>(made, made + 2 * window))
			<< "delivery " << k << ": live " << contents(live) << ", offline " << contents(made);
	}
}

// ---------------------------------------------------------------------------
// When deliveries are made: a frame that takes `frame_us`, one of them
// (the `stall_at`th) held up `stall_us` longer, as a dialog's loop would.

struct PaceCase {
	const char *name;
	int rate;
	int64_t frame_us;
	int stall_at; // -1: none
	int64_t stall_us;
	int64_t over_us;
	long deliveries, dropped; // in over_us
};

std::ostream &operator<<(std::ostream &o, const PaceCase &c)
{
	o << c.rate << "/s, frames of " << c.frame_us << " us";
	if (c.stall_at >= 0)
		o << ", delivery " << c.stall_at << " held " << c.stall_us << " us";
	return o << ", over " << c.over_us << " us -> " << c.deliveries << " deliveries, " << c.dropped << " dropped";
}

class Pacing : public ::testing::TestWithParam<PaceCase> {};

TEST_P(Pacing, OnTheGridNoneQueued)
{
	const PaceCase &c = GetParam();
	qvl::Pacer pacer(c.rate);
	pacer.start(0);
	std::vector<int64_t> at;
	long dropped = 0;
	for (int64_t now = 0;;) {
		// The tick fires when due, or once the loop is free again.
		int64_t t = std::max(now, pacer.due());
		if (t >= c.over_us)
			break;
		at.push_back(t);
		now = t + c.frame_us + (int(at.size()) - 1 == c.stall_at ? c.stall_us : 0);
		dropped += long(pacer.delivered(now));
	}
	EXPECT_EQ(long(at.size()), c.deliveries);
	EXPECT_EQ(dropped, c.dropped);
	for (size_t k = 1; k < at.size(); k++) {
		// Every delivery on a point of the grid from the start, and none
		// sooner than a period after the one before: no catch-up.
		int64_t point = (at[k] * c.rate + 999999) / 1000000;
		EXPECT_EQ(at[k], point * 1000000 / c.rate) << "delivery " << k << " at " << at[k] << " us is off the grid";
		EXPECT_GE(at[k] - at[k - 1], 1000000 / c.rate) << "delivery " << k << " at " << at[k] << " us";
	}
}

INSTANTIATE_TEST_SUITE_P(Cases, Pacing, ::testing::Values(
	PaceCase{"default_rate", qvl::PlayerOptions{}.rate, 1000, -1, 0, 1000000, 60, 0},
	PaceCase{"fastest_rate", 1000, 100, -1, 0, 1000000, 1000, 0},
	PaceCase{"ten_seconds_at_sixty", 60, 5000, -1, 0, 10000000, 600, 0},
	// A plug-in slower than the period gets every other point.
	PaceCase{"frames_of_20_ms_at_60", 60, 20000, -1, 0, 1000000, 30, 30},
	PaceCase{"frames_of_3_ms_at_1000", 1000, 3000, -1, 0, 1000000, 250, 750},
	// Two seconds in a dialog: the points passed are dropped, the grid
	// goes on from the first one ahead.
	PaceCase{"stall", 60, 1000, 10, 2000000, 3000000, 60, 120}),
	[](const ::testing::TestParamInfo<PaceCase> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// The ring itself: what it still holds and what it never held.

struct RingCase {
	const char *name;
	int capacity;
	int64_t written, end;
	const char *holds;
};

std::ostream &operator<<(std::ostream &o, const RingCase &c)
{
	return o << c.name << ": " << c.written << " written into " << c.capacity << ", window before " << c.end
	         << " -> " << c.holds;
}

class Ring : public ::testing::TestWithParam<RingCase> {};

TEST_P(Ring, WindowBefore)
{
	const RingCase &c = GetParam();
	qvl::FrameRing ring(c.capacity);
	Ramp ramp(c.written);
	std::vector<float> all(size_t(2 * c.written));
	ramp.read(all.data(), long(c.written));
	for (int64_t at = 0; at < c.written; at += 300)
		ring.write(all.data() + 2 * at, long(std::min<int64_t>(300, c.written - at)));
	float got[2 * window];
	ring.window_before(c.end, got);
	EXPECT_EQ(contents(got), c.holds);
}

INSTANTIATE_TEST_SUITE_P(Cases, Ring, ::testing::Values(
	RingCase{"latest", 4096, 10000, 10000, "frames 9488..9999"},
	RingCase{"before_the_start", 4096, 100, 100, "412 zeros, frames 0..99"},
	RingCase{"nothing_yet", 4096, 0, 0, "silence"},
	RingCase{"back_to_the_oldest_kept", 4096, 10000, 5904 + 512, "frames 5904..6415"},
	RingCase{"older_than_kept", 4096, 10000, 5904 + 100, "412 zeros, frames 5904..6003"},
	RingCase{"not_written_yet", 4096, 10000, 10100, "frames 9588..9999, 100 zeros"},
	RingCase{"capacity_below_a_window", 10, 600, 600, "frames 88..599"}),
	[](const ::testing::TestParamInfo<RingCase> &i) { return std::string(i.param.name); });

} // namespace

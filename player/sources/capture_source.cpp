// SPDX-License-Identifier: GPL-2.0-or-later
// Live input through PulseAudio's simple client library, and what the
// server says of the source through its introspection calls.
#include "capture_source.h"

#include "downmix.h"
#include "frame_ring.h"

#include <pulse/error.h>
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace qvl {

namespace {

constexpr int block_frames = 256; // one read: about 6 ms, so the ring is never far behind
// Enough to show what was recorded seconds ago: a monitored sink that
// holds that much (a network speaker), and a delay set by hand.
constexpr int ring_frames = 1 << 18;
// How often the monitored sink's latency is asked again, as it changes
// (a Bluetooth headset's, with its link).
constexpr int64_t latency_every_us = 250000;

// The capture's stream, as the server and its mixers show it.
const char stream_name[] = "Visualization";

// The name PulseAudio and PipeWire's PulseAudio service both resolve to
// the monitor of whatever the default output is at the moment of opening.
const char default_monitor[] = "@DEFAULT_MONITOR@";

// A connection to the server for its facts, asked one at a time and waited
// for: whether a source of a name is there, and how long the sink a
// monitor records from takes to play what it records.
class ServerFacts {
public:
	ServerFacts()
	{
		loop_ = pa_mainloop_new();
		context_ = pa_context_new(pa_mainloop_get_api(loop_), "qvl-player");
		if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
			return;
		while (pa_context_get_state(context_) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
			if (pa_mainloop_iterate(loop_, 1, nullptr) < 0)
				break;
	}
	~ServerFacts()
	{
		pa_context_disconnect(context_);
		pa_context_unref(context_);
		pa_mainloop_free(loop_);
	}
	ServerFacts(const ServerFacts &) = delete;
	ServerFacts &operator=(const ServerFacts &) = delete;

	bool connected() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }
	int error() const { return pa_context_errno(context_); }

	/* The source of `name` (also "@DEFAULT_MONITOR@"): false with
	 * PA_ERR_NOENTITY in error() when there is none. `sink` is the index
	 * of the sink it monitors, or PA_INVALID_INDEX. */
	bool source(const std::string &name, uint32_t &sink)
	{
		Answer answer;
		run(pa_context_get_source_info_by_name(context_, name.c_str(), monitored_sink, &answer), answer);
		sink = answer.index;
		return answer.found;
	}

	/* The source this process's capture records from now (the user may
	 * have moved it, with pavucontrol say), and the sink that source
	 * monitors, or PA_INVALID_INDEX. */
	bool recorded_from(uint32_t &sink)
	{
		Answer answer;
		run(pa_context_get_source_output_info_list(context_, [](pa_context *, const pa_source_output_info *info,
		                                                         int eol, void *a) {
			Answer *to = static_cast<Answer *>(a);
			if (eol != 0) {
				to->done = true;
				return;
			}
			const char *pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
			const char *name = pa_proplist_gets(info->proplist, PA_PROP_MEDIA_NAME);
			if (pid && name && std::to_string(getpid()) == pid && std::string(name) == stream_name) {
				to->found = true;
				to->index = info->source;
			}
		}, &answer), answer);
		if (!answer.found)
			return false;
		Answer source;
		run(pa_context_get_source_info_by_index(context_, answer.index, monitored_sink, &source), source);
		sink = source.index;
		return source.found;
	}

	/* The latency of sink `index` now, in microseconds: what it and the
	 * device behind it hold, a port's latency offset included. */
	bool sink_latency(uint32_t index, int64_t &us)
	{
		Answer answer;
		run(pa_context_get_sink_info_by_index(context_, index, [](pa_context *, const pa_sink_info *info, int eol,
		                                                           void *a) {
			Answer *to = static_cast<Answer *>(a);
			if (eol == 0 && info) {
				to->found = true;
				to->us = int64_t(info->latency);
			}
			if (eol != 0)
				to->done = true;
		}, &answer), answer);
		us = answer.us;
		return answer.found;
	}

private:
	struct Answer {
		bool done = false, found = false;
		uint32_t index = PA_INVALID_INDEX;
		int64_t us = 0;
	};

	// A source's answer: found, with the sink it monitors.
	static void monitored_sink(pa_context *, const pa_source_info *info, int eol, void *a)
	{
		Answer *to = static_cast<Answer *>(a);
		if (eol == 0 && info) {
			to->found = true;
			to->index = info->monitor_of_sink;
		}
		if (eol != 0)
			to->done = true;
	}

	void run(pa_operation *operation, Answer &answer)
	{
		if (!operation)
			return;
		while (!answer.done && connected() && pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
			if (pa_mainloop_iterate(loop_, 1, nullptr) < 0)
				break;
		pa_operation_unref(operation);
	}

	pa_mainloop *loop_;
	pa_context *context_;
};

} // namespace

// What the reader thread and the Capture share. It is owned by both, so a
// reader stuck in a read past the Capture's end (a server that hangs
// rather than closes) still has it to write to.
struct Capture::Shared {
	std::mutex mutex;
	std::condition_variable finished;
	pa_simple *stream = nullptr; // the reader's alone once it runs
	std::string what;            // the source, as messages name it
	bool stopping = false, done = false, lost = false;
	std::string problem;
	GSource *notice = nullptr;   // null once the Capture is gone
	FrameRing ring{ring_frames};
	// The monitored sink (PA_INVALID_INDEX for a source that plays
	// nothing), how long it takes to play what was recorded, and the
	// user's delay, in frames.
	uint32_t sink = PA_INVALID_INDEX;
	int64_t sink_frames = 0, delay_frames = 0;
	int64_t read_at = 0; // g_get_monotonic_time() of the last read
};

namespace {

gboolean dispatch_notice(GSource *source, GSourceFunc, gpointer self)
{
	g_source_set_ready_time(source, -1);
	Capture *capture = static_cast<Capture *>(self);
	if (capture->on_lost)
		capture->on_lost();
	return G_SOURCE_CONTINUE;
}

GSourceFuncs notice_funcs = {nullptr, nullptr, dispatch_notice, nullptr, nullptr, nullptr};

} // namespace

std::unique_ptr<Capture> Capture::open(const std::string &device, std::string &error)
{
	auto shared = std::make_shared<Shared>();
	shared->what = device.empty() ? "the default output's monitor" : device;
	const std::string name = device.empty() ? default_monitor : device;

	// A stream asked for a source that is not there records from the
	// default one instead on PipeWire, without a word: the source is
	// looked up by its name first, on either server.
	{
		ServerFacts facts;
		if (facts.connected()) {
			if (!facts.source(name, shared->sink)) {
				error = "cannot capture from " + shared->what + ": " +
				        (facts.error() == PA_ERR_NOENTITY ? std::string("no such source") : pa_strerror(facts.error()));
				return nullptr;
			}
			int64_t us = 0;
			if (shared->sink != PA_INVALID_INDEX && facts.sink_latency(shared->sink, us))
				shared->sink_frames = us * rate_hz / 1000000;
		}
	}

	const pa_sample_spec format = {PA_SAMPLE_FLOAT32NE, rate_hz, 2};
	// Without a fragment size the server hands recorded sound over in
	// pieces of up to two seconds; the landscape wants it as it comes.
	pa_buffer_attr attr;
	attr.maxlength = uint32_t(-1);
	attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
	attr.fragsize = uint32_t(block_frames * sizeof(float) * 2);
	int code = 0;
	shared->stream = pa_simple_new(nullptr, "qvl-player", PA_STREAM_RECORD, name.c_str(), stream_name, &format,
	                               nullptr, &attr, &code);
	if (!shared->stream) {
		std::string why = pa_strerror(code);
		if (code == PA_ERR_NOENTITY)
			why = "no such source";
		else if (code == PA_ERR_CONNECTIONREFUSED || code == PA_ERR_INVALIDSERVER || code == PA_ERR_TIMEOUT)
			why += " (is a PulseAudio or PipeWire sound server running?)";
		error = "cannot capture from " + shared->what + ": " + why;
		return nullptr;
	}
	std::string title = "Capture of " + shared->what;
	return std::unique_ptr<Capture>(new Capture(std::move(shared), std::move(title)));
}

Capture::Capture(std::shared_ptr<Shared> shared, std::string title)
	: shared_(std::move(shared)), title_(std::move(title))
{
	notice_ = g_source_new(&notice_funcs, sizeof(GSource));
	g_source_set_callback(notice_, nullptr, this, nullptr);
	g_source_set_ready_time(notice_, -1);
	g_source_attach(notice_, nullptr);
	shared_->notice = notice_;
	reader_ = std::thread(read_until_lost, shared_);
}

Capture::~Capture()
{
	bool done;
	{
		std::unique_lock<std::mutex> lock(shared_->mutex);
		shared_->stopping = true;
		shared_->notice = nullptr;
		// A live server answers the read under way within a block; one
		// that hangs is not waited for, so quitting never hangs with it.
		done = shared_->finished.wait_for(lock, std::chrono::seconds(2), [this] { return shared_->done; });
	}
	if (done)
		reader_.join();
	else
		reader_.detach();
	g_source_destroy(notice_);
	g_source_unref(notice_);
}

bool Capture::latest(float *stereo)
{
	std::lock_guard<std::mutex> lock(shared_->mutex);
	if (shared_->lost)
		return false;
	// What the monitored sink plays now was recorded its latency ago: that
	// far back from now, by the clock since the last read, so that a read
	// that comes late (the server asked for the sink's latency meanwhile)
	// does not hold the picture back. Never past what was read.
	int64_t written = shared_->ring.written();
	int64_t now = written + (g_get_monotonic_time() - shared_->read_at) * rate_hz / 1000000;
	shared_->ring.window_before(std::min(written, now - shared_->sink_frames - shared_->delay_frames), stereo);
	return true;
}

void Capture::set_delay_ms(int ms)
{
	std::lock_guard<std::mutex> lock(shared_->mutex);
	shared_->delay_frames = int64_t(ms) * rate_hz / 1000;
}

bool Capture::lost()
{
	std::lock_guard<std::mutex> lock(shared_->mutex);
	return shared_->lost;
}

std::string Capture::problem()
{
	std::lock_guard<std::mutex> lock(shared_->mutex);
	return shared_->problem;
}

void Capture::read_until_lost(std::shared_ptr<Shared> shared)
{
	std::vector<float> block(size_t(block_frames) * 2), taken(block.size());
	// The sink's latency changes as it plays (a Bluetooth headset's with
	// its link), and the capture may be moved to another source: asked
	// again now and then, between reads. What arrives here was recorded
	// the capture's own latency ago, which is that much less to wait for.
	std::unique_ptr<ServerFacts> facts;
	uint32_t sink = shared->sink;
	int64_t asked = 0;
	for (;;) {
		if (g_get_monotonic_time() - asked >= latency_every_us) {
			asked = g_get_monotonic_time();
			if (!facts)
				facts = std::make_unique<ServerFacts>();
			facts->recorded_from(sink);
			int64_t us = 0;
			int code = 0;
			pa_usec_t recorded = pa_simple_get_latency(shared->stream, &code);
			if (recorded == pa_usec_t(-1))
				recorded = 0;
			if (sink != PA_INVALID_INDEX && facts->sink_latency(sink, us)) {
				std::lock_guard<std::mutex> lock(shared->mutex);
				shared->sink_frames = std::max<int64_t>(0, us - int64_t(recorded)) * rate_hz / 1000000;
			} else if (sink == PA_INVALID_INDEX) {
				std::lock_guard<std::mutex> lock(shared->mutex);
				shared->sink_frames = 0;
			}
			if (!facts->connected())
				facts.reset();
		}
		{
			std::lock_guard<std::mutex> lock(shared->mutex);
			if (shared->stopping)
				break;
		}
		int code = 0;
		if (pa_simple_read(shared->stream, block.data(), block.size() * sizeof(float), &code) < 0) {
			// The server went away or dropped the stream: nothing more
			// will come, and trying again would only spin.
			std::lock_guard<std::mutex> lock(shared->mutex);
			if (!shared->stopping) {
				shared->lost = true;
				shared->problem = "lost the capture from " + shared->what + " (" + pa_strerror(code) + ")";
				if (shared->notice)
					g_source_set_ready_time(shared->notice, 0);
			}
			break;
		}
		// What the server sends passes the one rule for every host's
		// samples (a float stream may carry a NaN from any program).
		to_stereo(block.data(), 2, block_frames, taken.data());
		std::lock_guard<std::mutex> lock(shared->mutex);
		shared->ring.write(taken.data(), block_frames);
		shared->read_at = g_get_monotonic_time();
	}
	pa_simple_free(shared->stream);
	shared->stream = nullptr;
	std::lock_guard<std::mutex> lock(shared->mutex);
	shared->done = true;
	shared->finished.notify_all();
}

} // namespace qvl

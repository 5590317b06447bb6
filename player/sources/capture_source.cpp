// SPDX-License-Identifier: GPL-2.0-or-later
// Live input through PulseAudio's simple client library.
#include "capture_source.h"

#include "downmix.h"
#include "frame_ring.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace qvl {

namespace {

constexpr int block_frames = 256; // one read: about 6 ms, so the ring is never far behind
constexpr int ring_frames = 4096;

// The name PulseAudio and PipeWire's PulseAudio service both resolve to
// the monitor of whatever the default output is at the moment of opening.
const char default_monitor[] = "@DEFAULT_MONITOR@";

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

	const pa_sample_spec format = {PA_SAMPLE_FLOAT32NE, rate_hz, 2};
	// Without a fragment size the server hands recorded sound over in
	// pieces of up to two seconds; the landscape wants it as it comes.
	pa_buffer_attr attr;
	attr.maxlength = uint32_t(-1);
	attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
	attr.fragsize = uint32_t(block_frames * sizeof(float) * 2);
	int code = 0;
	shared->stream = pa_simple_new(nullptr, "qvl-player", PA_STREAM_RECORD,
	                               device.empty() ? default_monitor : device.c_str(),
	                               "Visualization", &format, nullptr, &attr, &code);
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
	shared_->ring.window_before(shared_->ring.written(), stereo);
	return true;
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
	for (;;) {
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
	}
	pa_simple_free(shared->stream);
	shared->stream = nullptr;
	std::lock_guard<std::mutex> lock(shared->mutex);
	shared->done = true;
	shared->finished.notify_all();
}

} // namespace qvl

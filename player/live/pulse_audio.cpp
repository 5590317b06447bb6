// SPDX-License-Identifier: GPL-2.0-or-later
// The sound device as a stream of the sound server's own. SDL 1.2 plays
// through a thread that waits, blocking, until the server asks for more,
// and closing its device waits for that thread: while the server asks for
// nothing (for up to a second and more after a stream starts, as it fills
// its sink's buffer ahead, or for good while the sink is suspended) a quit
// waited with it. Here the server's requests are answered from its own
// event thread, which waits on nothing but the server; closing disconnects
// the stream at once, dropping what it still holds: the run is over.
//
// The server's own timing of the stream says what the listener hears: all
// that its buffers, its sink and the device behind the sink hold (a
// Bluetooth headset says how much it buffers, a network speaker adds the
// network's delay, a port may have a latency offset set), which can be far
// more than the stream's own buffers, and changes while it plays.
#include "audio_device.h"

#include <glib.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace qvl {

namespace {

class PulseAudio : public AudioDevice {
public:
	~PulseAudio() override { close(); }

	bool open(int rate, Pull pull, void *data, std::string &error) override
	{
		close();
		pull_ = pull;
		data_ = data;
		rate_ = rate;
		frames_ = buffer_frames_at(rate);
		written_ = pulled_ = offset_ = 0;
		pulling_now_ = false;
		timed_ = false;
		buffer_.assign(size_t(frames_) * 2, 0);
		pa_sample_spec format = {PA_SAMPLE_S16NE, uint32_t(rate), 2};
		if (!pa_sample_spec_valid(&format)) {
			error = "the sound server takes no rate of " + std::to_string(rate);
			return false;
		}
		loop_ = pa_threaded_mainloop_new();
		if (!loop_) {
			error = "out of memory";
			return false;
		}
		context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "qvl-player");
		if (!context_) {
			error = "out of memory";
			close();
			return false;
		}
		pa_context_set_state_callback(context_, woken, this);
		pa_threaded_mainloop_lock(loop_);
		bool ok = pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
		          pa_threaded_mainloop_start(loop_) >= 0 && wait_ready(error) && connect_stream(format, error);
		// A connection refused at once fails before any state is waited for.
		if (!ok && error.empty())
			error = pa_strerror(pa_context_errno(context_));
		// Only what fails from here on is the server's going.
		gone_ = false;
		pa_threaded_mainloop_unlock(loop_);
		if (!ok)
			close();
		return ok;
	}

	int buffer_frames() const override { return frames_; }

	// Resting, the stream goes on with silence, as SDL's device does: a
	// server that fills its sink ahead when a stream starts (up to a
	// second and more, for which it asks for nothing) does so while the
	// player starts, not at the track's first note.
	void run(bool on) override { running_ = on; }

	void lock() override { pulling_.lock(); }
	void unlock() override { pulling_.unlock(); }
	// SDL's shutdown by a plug-in leaves this stream alone; the server
	// going away (it ended, or was restarted) does not.
	bool lost() const override { return gone_; }

	// From the last timing the server sent, carried on by the clock while
	// the stream plays; never past what was written.
	bool heard(int64_t &frames) const override
	{
		std::lock_guard<std::mutex> timing(timing_mutex_);
		if (!timed_)
			return false;
		int64_t us = heard_us_ + (playing_ ? g_get_monotonic_time() - at_us_ : 0);
		frames = std::min(us * rate_ / 1000000, written_) - offset_;
		return true;
	}

	void close() override
	{
		if (!loop_)
			return;
		pa_threaded_mainloop_lock(loop_);
		if (stream_) {
			pa_stream_set_write_callback(stream_, nullptr, nullptr);
			pa_stream_set_state_callback(stream_, nullptr, nullptr);
			pa_stream_disconnect(stream_);
			pa_stream_unref(stream_);
			stream_ = nullptr;
		}
		if (context_) {
			pa_context_set_state_callback(context_, nullptr, nullptr);
			pa_context_disconnect(context_);
			pa_context_unref(context_);
			context_ = nullptr;
		}
		pa_threaded_mainloop_unlock(loop_);
		pa_threaded_mainloop_stop(loop_);
		pa_threaded_mainloop_free(loop_);
		loop_ = nullptr;
	}

private:
	// A connection or stream that fails once open asks for nothing more:
	// without a word the track would stand still where the last pull left
	// it. close() takes these callbacks away first, so only the server's
	// doing marks the device gone.
	static void woken(pa_context *context, void *self_)
	{
		PulseAudio *self = static_cast<PulseAudio *>(self_);
		if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
			self->gone_ = true;
		pa_threaded_mainloop_signal(self->loop_, 0);
	}
	static void stream_woken(pa_stream *stream, void *self_)
	{
		PulseAudio *self = static_cast<PulseAudio *>(self_);
		if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
			self->gone_ = true;
		pa_threaded_mainloop_signal(self->loop_, 0);
	}

	// With the loop's lock held.
	bool wait_ready(std::string &error)
	{
		for (;;) {
			pa_context_state_t state = pa_context_get_state(context_);
			if (state == PA_CONTEXT_READY)
				return true;
			if (!PA_CONTEXT_IS_GOOD(state)) {
				error = pa_strerror(pa_context_errno(context_));
				return false;
			}
			pa_threaded_mainloop_wait(loop_);
		}
	}

	// Two buffers queued at the server, as SDL keeps them, so that what
	// is heard is two buffers behind what was pulled (audio_device.h);
	// the server told to keep its sink's latency to that, and asked to
	// ask for half a buffer at a time, as SDL's own stream does.
	bool connect_stream(const pa_sample_spec &format, std::string &error)
	{
		stream_ = pa_stream_new(context_, "Quorvale", &format, nullptr);
		if (!stream_) {
			error = pa_strerror(pa_context_errno(context_));
			return false;
		}
		pa_stream_set_state_callback(stream_, stream_woken, this);
		pa_stream_set_write_callback(stream_, wanted, this);
		pa_stream_set_latency_update_callback(stream_, timing_updated, this);
		const uint32_t bytes = uint32_t(frames_) * 4;
		pa_buffer_attr attr = {};
		attr.maxlength = uint32_t(-1);
		attr.tlength = 2 * bytes;
		attr.prebuf = uint32_t(-1);
		attr.minreq = bytes / 2;
		attr.fragsize = uint32_t(-1);
		// The server sends its timing of the stream by itself, and the
		// library carries it on between updates.
		auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
		                               PA_STREAM_AUTO_TIMING_UPDATE);
		if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
			error = pa_strerror(pa_context_errno(context_));
			return false;
		}
		for (;;) {
			pa_stream_state_t state = pa_stream_get_state(stream_);
			if (state == PA_STREAM_READY)
				return true;
			if (!PA_STREAM_IS_GOOD(state)) {
				error = pa_strerror(pa_context_errno(context_));
				return false;
			}
			pa_threaded_mainloop_wait(loop_);
		}
	}

	// The server asks for `bytes` more: pulled a buffer at a time, on the
	// loop's thread, under the device's lock. Silence written while the
	// player rests is not pulled: what is pulled after it lies that much
	// further along the stream.
	static void wanted(pa_stream *stream, size_t bytes, void *self_)
	{
		PulseAudio *self = static_cast<PulseAudio *>(self_);
		std::lock_guard<std::mutex> pulling(self->pulling_);
		while (bytes >= 4) {
			long frames = long(std::min(bytes / 4, size_t(self->frames_)));
			bool running = self->running_;
			if (running) {
				if (!self->pulling_now_)
					self->offset_ = self->written_ - self->pulled_;
				self->pull_(self->data_, self->buffer_.data(), frames);
				self->pulled_ += frames;
			} else {
				std::fill(self->buffer_.begin(), self->buffer_.end(), int16_t(0));
			}
			self->pulling_now_ = running;
			if (pa_stream_write(stream, self->buffer_.data(), size_t(frames) * 4, nullptr, 0, PA_SEEK_RELATIVE) < 0)
				return;
			self->written_ += frames;
			bytes -= size_t(frames) * 4;
		}
		self->take_timing(stream);
	}

	static void timing_updated(pa_stream *stream, void *self)
	{
		static_cast<PulseAudio *>(self)->take_timing(stream);
	}

	// Where the listener is in the stream now, by the server's latest
	// timing: the time of the frame being heard, which counts everything
	// between the stream and the speaker.
	void take_timing(pa_stream *stream)
	{
		pa_usec_t us = 0;
		const pa_timing_info *info = pa_stream_get_timing_info(stream);
		if (!info || pa_stream_get_time(stream, &us) < 0)
			return;
		std::lock_guard<std::mutex> timing(timing_mutex_);
		timed_ = true;
		playing_ = info->playing;
		heard_us_ = int64_t(us);
		at_us_ = g_get_monotonic_time();
	}

	pa_threaded_mainloop *loop_ = nullptr;
	pa_context *context_ = nullptr;
	pa_stream *stream_ = nullptr;
	Pull pull_ = nullptr;
	void *data_ = nullptr;
	int frames_ = 0;
	std::vector<int16_t> buffer_;
	int rate_ = 0;
	std::mutex pulling_;
	// Under pulling_: frames written to the stream, frames pulled, and how
	// far along the stream the pulls lie.
	int64_t written_ = 0, pulled_ = 0, offset_ = 0;
	bool pulling_now_ = false;
	// The server's latest timing: the stream's time heard, at a moment of
	// the monotonic clock.
	mutable std::mutex timing_mutex_;
	bool timed_ = false, playing_ = false;
	int64_t heard_us_ = 0, at_us_ = 0;
	std::atomic<bool> running_{false};
	std::atomic<bool> gone_{false};
};

} // namespace

std::unique_ptr<AudioDevice> make_pulse_audio()
{
	return std::make_unique<PulseAudio>();
}

} // namespace qvl

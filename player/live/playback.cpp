// SPDX-License-Identifier: GPL-2.0-or-later
// Playing a source through a sound device or by the clock.
#include "playback.h"

#include "album.h"
#include "capture_source.h"
#include "delivery.h"

#include <glib.h>

#include <algorithm>

namespace qvl {

namespace {

// Locks out the device's thread while the main thread touches what it
// uses; nothing to do while playback goes by the clock.
class AudioLock {
public:
	AudioLock(AudioDevice *device, bool audio) : device_(audio ? device : nullptr)
	{
		if (device_)
			device_->lock();
	}
	~AudioLock()
	{
		if (device_)
			device_->unlock();
	}
private:
	AudioDevice *device_;
};

} // namespace

Playback::Playback(std::unique_ptr<Source> source, Clock clock)
	: source_(std::move(source)), clock_(clock ? std::move(clock) : Clock(g_get_monotonic_time)),
	  track_(*source_), scratch_(size_t(TrackWindow::chunk_frames) * 2)
{
}

Playback::Playback(std::unique_ptr<Capture> capture, Clock clock)
	: Playback(std::unique_ptr<Source>(std::move(capture)), std::move(clock))
{
	capture_ = static_cast<Capture *>(source_.get());
}

Playback::Playback(std::unique_ptr<Album> album, Clock clock)
	: Playback(std::unique_ptr<Source>(std::move(album)), std::move(clock))
{
	album_ = static_cast<Album *>(source_.get());
}

Playback::~Playback()
{
	close_audio();
}

void Playback::close_audio()
{
	if (audio_ && !device_->lost())
		device_->close();
	audio_ = false;
	audio_lost_ = false;
}

bool Playback::open_audio(std::string &error)
{
	// SDL's device where the user names one of its drivers, or where no
	// sound server answers.
	const char *driver = g_getenv("SDL_AUDIODRIVER");
	if (!(driver && *driver) && open_audio(make_pulse_audio(), error))
		return true;
	return open_audio(make_sdl_audio(), error);
}

bool Playback::open_audio(std::unique_ptr<AudioDevice> device, std::string &error)
{
	device_ = std::move(device);
	return reopen_audio(error);
}

// The device kept in device_, opened (again) where the track is: its pulls
// go on from what was read last.
bool Playback::reopen_audio(std::string &error)
{
	if (!device_->open(source_->rate(), fill_audio, this, error))
		return false;
	audio_ = true;
	audio_lost_ = false;
	callback_time_ = clock_();
	pulled_ = track_pulled_ = 0;
	if (state_ == playing)
		device_->run(true);
	return true;
}

bool Playback::recover_audio(std::string &error)
{
	if (!audio_ || !device_->lost())
		return true;
	// Where the listener was when the sound went.
	int64_t heard = position();
	audio_ = false;
	if (reopen_audio(error))
		return true;
	// No device for now: go on by the clock from where the sound was,
	// reading the track on as the clock goes, so that a device opened
	// again goes on from there.
	audio_lost_ = true;
	clock_base_ = paused_at_ = heard;
	clock_start_ = clock_();
	return false;
}

bool Playback::retry_audio(std::string &error)
{
	if (!audio_lost_)
		return false;
	if (state_ == playing) {
		// What the clock has heard is what the device goes on from.
		clock_base_ = clock_position();
		clock_start_ = clock_();
		while (track_.read_frames() < clock_base_ && !track_.at_end())
			track_.read(scratch_.data(), long(std::min<int64_t>(clock_base_ - track_.read_frames(),
			                                                      TrackWindow::chunk_frames)));
	}
	return reopen_audio(error);
}

void Playback::fill_audio(void *self_, int16_t *out, long frames)
{
	Playback *self = static_cast<Playback *>(self_);
	while (frames > 0) {
		long n = std::min(frames, TrackWindow::chunk_frames);
		long got = self->track_.read(self->scratch_.data(), n);
		for (long i = 0; i < 2 * got; i++)
			out[i] = to_s16(self->scratch_[i]);
		std::fill(out + 2 * got, out + 2 * n, int16_t(0));
		if (got > 0) {
			self->callback_time_ = self->clock_();
			self->track_pulled_ = self->pulled_ + got;
		}
		self->pulled_ += n;
		out += 2 * n;
		frames -= n;
	}
}

int64_t Playback::clock_position() const
{
	if (state_ != playing)
		return paused_at_;
	return clock_base_ + frame_at(clock_() - clock_start_, source_->rate());
}

// The frame the listener hears through the device, unclamped, less the
// delay the user asked for: as far as the device's server says the pulls
// were heard, or, where it cannot tell, what the device pulled last is
// played after the buffer now sounding, so two buffers back from all that
// was sent, plus the time since that pull. Under the device's lock.
int64_t Playback::device_position() const
{
	int64_t heard = 0;
	if (device_->heard(heard))
		return track_.read_frames() - (track_pulled_ - heard) - delay_frames_;
	return track_.read_frames() - 2 * device_->buffer_frames() + frame_at(clock_() - callback_time_, source_->rate()) -
	       delay_frames_;
}

void Playback::set_delay_ms(int ms)
{
	delay_frames_ = int64_t(ms) * source_->rate() / 1000;
	if (capture_)
		capture_->set_delay_ms(ms);
}

void Playback::reset()
{
	AudioLock lock(device_.get(), audio_);
	track_.rewind();
	clock_base_ = paused_at_ = sought_ = 0;
}

void Playback::seek(int64_t frame)
{
	AudioLock lock(device_.get(), audio_);
	track_.seek(frame);
	clock_base_ = paused_at_ = sought_ = frame;
	clock_start_ = clock_();
}

void Playback::play()
{
	if (state_ == playing || (capture_ && capture_->lost()))
		return;
	if (state_ == stopped)
		reset();
	clock_base_ = paused_at_;
	clock_start_ = clock_();
	state_ = playing;
	if (audio_)
		device_->run(true);
}

void Playback::pause()
{
	if (state_ != playing)
		return;
	paused_at_ = position();
	state_ = paused;
	if (audio_)
		device_->run(false);
}

void Playback::stop()
{
	// Live input that was lost keeps the time it had been shown for, which
	// the control window goes on showing.
	int64_t shown = capture_ && capture_->lost() && state_ == playing ? position() : 0;
	if (audio_)
		device_->run(false);
	state_ = stopped;
	reset();
	paused_at_ = shown;
}

double Playback::length_seconds() const
{
	return double(source_->length()) / source_->rate();
}

int64_t Playback::position()
{
	if (state_ != playing)
		return paused_at_;
	if (audio_) {
		AudioLock lock(device_.get(), audio_);
		return std::clamp<int64_t>(device_position(), sought_, track_.read_frames());
	}
	// Live input counts the time it was shown.
	return capture_ ? clock_position() : std::min(clock_position(), track_.end());
}

double Playback::position_seconds()
{
	return double(position()) / source_->rate();
}

bool Playback::finished()
{
	if (state_ != playing || capture_)
		return false;
	if (!audio_)
		return clock_position() >= track_.end();
	AudioLock lock(device_.get(), audio_);
	return track_.at_end() && device_position() >= track_.read_frames();
}

int64_t Playback::ended_early()
{
	AudioLock lock(device_.get(), audio_);
	return track_.ended_early() ? track_.read_frames() : -1;
}

bool Playback::heard(float *stereo)
{
	if (capture_)
		return state_ == playing && capture_->latest(stereo);
	if (state_ != playing)
		return false;
	if (audio_) {
		AudioLock lock(device_.get(), audio_);
		// Never past what the device has taken, so the window is always
		// sound that was sent, however late the next pull comes.
		track_.kept_before(std::min(device_position(), track_.read_frames()), stereo);
	} else {
		track_.before(std::min(clock_position(), track_.end()), stereo);
	}
	return true;
}

} // namespace qvl

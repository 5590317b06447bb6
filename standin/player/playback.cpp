// Playing a source through SDL's audio or by the clock.
#include "playback.h"

#include "capture_source.h"

#include <glib.h>

#include <algorithm>
#include <cmath>

namespace qvl {

namespace {

constexpr int window = 512; // frames a spectrum is computed from
constexpr long scratch_frames = 8192;

// Locks out SDL's audio thread while the main thread touches what it uses;
// nothing to do while playback goes by the clock.
class AudioLock {
public:
	explicit AudioLock(bool audio) : audio_(audio) { if (audio_) SDL_LockAudio(); }
	~AudioLock() { if (audio_) SDL_UnlockAudio(); }
private:
	bool audio_;
};

} // namespace

Playback::Playback(std::unique_ptr<Source> source)
	: source_(std::move(source)), history_(size_t(history_frames) * 2),
	  scratch_(size_t(scratch_frames) * 2)
{
}

Playback::Playback(std::unique_ptr<Capture> capture)
	: Playback(std::unique_ptr<Source>(std::move(capture)))
{
	capture_ = static_cast<Capture *>(source_.get());
}

Playback::~Playback()
{
	if (audio_ && SDL_WasInit(SDL_INIT_AUDIO)) {
		SDL_CloseAudio();
		SDL_QuitSubSystem(SDL_INIT_AUDIO);
	}
}

bool Playback::open_audio(std::string &error)
{
	if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
		error = SDL_GetError();
		return false;
	}
	SDL_AudioSpec want = {};
	want.freq = source_->rate();
	want.format = AUDIO_S16SYS;
	want.channels = 2;
	// About 20 ms a callback (1024 frames at 44.1 and 48 kHz), a power of
	// two as SDL wants it: short enough for the landscape to follow the
	// beat, long enough not to starve.
	want.samples = 256;
	while (want.samples < 8192 && want.samples * 48 < want.freq)
		want.samples *= 2;
	want.callback = fill_audio;
	want.userdata = this;
	// Asking for no `obtained` format makes SDL convert to whatever the
	// device takes, so the callback always writes this format at this rate.
	if (SDL_OpenAudio(&want, nullptr) != 0) {
		error = SDL_GetError();
		SDL_QuitSubSystem(SDL_INIT_AUDIO);
		return false;
	}
	device_frames_ = want.samples;
	audio_ = true;
	callback_time_ = g_get_monotonic_time();
	if (state_ == playing)
		SDL_PauseAudio(0);
	return true;
}

void Playback::recover_audio()
{
	if (!audio_ || SDL_WasInit(SDL_INIT_AUDIO))
		return;
	audio_ = false;
	std::string error;
	if (open_audio(error))
		return;
	// No device any more: go on by the clock from where the sound was.
	clock_base_ = paused_at_ = sent_;
	clock_start_ = g_get_monotonic_time();
}

void Playback::fill_audio(void *self_, Uint8 *stream, int len)
{
	Playback *self = static_cast<Playback *>(self_);
	int16_t *out = reinterpret_cast<int16_t *>(stream);
	long frames = len / 4;
	while (frames > 0) {
		long n = std::min(frames, scratch_frames);
		long got = self->source_done_ ? 0 : self->source_->read(self->scratch_.data(), n);
		if (got < n)
			self->source_done_ = true;
		for (long i = 0; i < 2 * got; i++) {
			float x = std::clamp(self->scratch_[i], -1.0f, 1.0f);
			out[i] = int16_t(std::lrint(x * 32767.0f));
		}
		std::fill(out + 2 * got, out + 2 * n, int16_t(0));
		if (got > 0) {
			self->append(got);
			self->callback_time_ = g_get_monotonic_time();
		}
		out += 2 * n;
		frames -= n;
	}
}

// Copies the `frames` frames at the start of the scratch buffer into the
// history.
void Playback::append(long frames)
{
	for (long i = 0; i < frames; i++) {
		size_t at = size_t((sent_ + i) % history_frames) * 2;
		history_[at] = scratch_[2 * i];
		history_[at + 1] = scratch_[2 * i + 1];
	}
	sent_ += frames;
}

int64_t Playback::clock_position() const
{
	if (state_ != playing)
		return paused_at_;
	return clock_base_ + (g_get_monotonic_time() - clock_start_) * source_->rate() / 1000000;
}

// The frame the listener hears through the device, unclamped: what SDL
// took last is played after the buffer now sounding, so two buffers back
// from all that was sent, plus the time since that callback. Under the
// audio lock.
int64_t Playback::device_position() const
{
	return sent_ - 2 * device_frames_ + (g_get_monotonic_time() - callback_time_) * source_->rate() / 1000000;
}

void Playback::reset()
{
	AudioLock lock(audio_);
	source_->rewind();
	std::fill(history_.begin(), history_.end(), 0.0f);
	sent_ = 0;
	source_done_ = false;
	clock_base_ = paused_at_ = 0;
}

void Playback::play()
{
	if (state_ == playing || (capture_ && capture_->lost()))
		return;
	if (state_ == stopped)
		reset();
	clock_base_ = paused_at_;
	clock_start_ = g_get_monotonic_time();
	state_ = playing;
	if (audio_)
		SDL_PauseAudio(0);
}

void Playback::pause()
{
	if (state_ != playing)
		return;
	paused_at_ = int64_t(position_seconds() * source_->rate());
	state_ = paused;
	if (audio_)
		SDL_PauseAudio(1);
}

void Playback::stop()
{
	if (audio_)
		SDL_PauseAudio(1);
	state_ = stopped;
	reset();
}

double Playback::length_seconds() const
{
	return double(source_->length()) / source_->rate();
}

double Playback::position_seconds()
{
	int64_t pos;
	if (state_ != playing) {
		pos = paused_at_;
	} else if (audio_) {
		AudioLock lock(audio_);
		pos = std::clamp<int64_t>(device_position(), 0, sent_);
	} else {
		// Live input counts the time it was shown.
		pos = capture_ ? clock_position() : std::min(clock_position(), source_->length());
	}
	return double(pos) / source_->rate();
}

bool Playback::finished()
{
	if (state_ != playing || capture_)
		return false;
	if (!audio_)
		return clock_position() >= source_->length();
	AudioLock lock(audio_);
	return source_done_ && device_position() >= sent_;
}

bool Playback::heard(float *stereo)
{
	if (capture_)
		return state_ == playing && capture_->latest(stereo);
	if (state_ != playing)
		return false;
	AudioLock lock(audio_);
	int64_t end;
	if (audio_) {
		// Never past what SDL has taken, so the window is always sound
		// that was sent, however late the next callback comes.
		end = std::min(device_position(), sent_);
	} else {
		end = std::min(clock_position(), source_->length());
		while (sent_ < end && !source_done_) {
			long want = long(std::min<int64_t>(end - sent_, scratch_frames));
			long got = source_->read(scratch_.data(), want);
			if (got < want)
				source_done_ = true;
			append(got);
		}
		end = std::min(end, sent_);
	}
	for (int i = 0; i < window; i++) {
		int64_t f = end - window + i;
		bool kept = f >= 0 && f >= sent_ - history_frames;
		size_t at = size_t(kept ? f % history_frames : 0) * 2;
		stereo[2 * i] = kept ? history_[at] : 0.0f;
		stereo[2 * i + 1] = kept ? history_[at + 1] : 0.0f;
	}
	return true;
}

} // namespace qvl

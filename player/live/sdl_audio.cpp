// SPDX-License-Identifier: GPL-2.0-or-later
// The sound device through SDL's audio.
#include "audio_device.h"

#include <SDL.h>

namespace qvl {

namespace {

class SdlAudio : public AudioDevice {
public:
	bool open(int rate, Pull pull, void *data, std::string &error) override
	{
		if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
			error = SDL_GetError();
			return false;
		}
		SDL_AudioSpec want = {};
		want.freq = rate;
		want.format = AUDIO_S16SYS;
		want.channels = 2;
		want.samples = Uint16(buffer_frames_at(rate));
		want.callback = callback;
		want.userdata = this;
		pull_ = pull;
		data_ = data;
		// Asking for no `obtained` format makes SDL convert to whatever
		// the device takes, so the pull always writes this format at
		// this rate.
		if (SDL_OpenAudio(&want, nullptr) != 0) {
			error = SDL_GetError();
			SDL_QuitSubSystem(SDL_INIT_AUDIO);
			return false;
		}
		frames_ = want.samples;
		return true;
	}

	int buffer_frames() const override { return frames_; }
	void run(bool on) override { SDL_PauseAudio(on ? 0 : 1); }
	void lock() override { SDL_LockAudio(); }
	void unlock() override { SDL_UnlockAudio(); }
	bool lost() const override { return !SDL_WasInit(SDL_INIT_AUDIO); }

	void close() override
	{
		SDL_CloseAudio();
		SDL_QuitSubSystem(SDL_INIT_AUDIO);
	}

private:
	static void callback(void *self_, Uint8 *stream, int len)
	{
		SdlAudio *self = static_cast<SdlAudio *>(self_);
		self->pull_(self->data_, reinterpret_cast<int16_t *>(stream), len / 4);
	}

	Pull pull_ = nullptr;
	void *data_ = nullptr;
	int frames_ = 0;
};

} // namespace

std::unique_ptr<AudioDevice> make_sdl_audio()
{
	return std::make_unique<SdlAudio>();
}

} // namespace qvl

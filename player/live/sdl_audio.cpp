// SPDX-License-Identifier: GPL-2.0-or-later
// The sound device through SDL's audio.
#include "audio_device.h"

#include <SDL.h>
#include <dlfcn.h>

namespace qvl {

namespace {

// SDL's ALSA driver (and SDL 2's, under sdl12-compat) loads libasound,
// whose own error printer writes a line to standard error for every step
// that fails: with no sound server and no card, eight of them before the
// player's one line that says there is no sound device. Its errors are
// silenced in this process, where the player says what failed itself; a
// system without libasound has nothing to silence.
using AlsaErrorPrinter = void (*)(const char *file, int line, const char *function, int err, const char *fmt, ...);

void say_nothing(const char *, int, const char *, int, const char *, ...) {}

void quiet_alsa()
{
	static bool done = false;
	if (done)
		return;
	done = true;
	// Kept loaded: the handler must stay for as long as SDL may use it.
	void *alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
	auto set_handler = alsa ? reinterpret_cast<int (*)(AlsaErrorPrinter)>(dlsym(alsa, "snd_lib_error_set_handler"))
	                        : nullptr;
	if (set_handler)
		set_handler(say_nothing);
}

class SdlAudio : public AudioDevice {
public:
	bool open(int rate, Pull pull, void *data, std::string &error) override
	{
		quiet_alsa();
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

// SPDX-License-Identifier: GPL-2.0-or-later
// The player core: enabling the plug-in, the transport, and the ticks that
// hand it a spectrum at a steady rate while the track plays.
#include "player.h"

#include "album.h"
#include "capture_source.h"
#include "screenshot.h"
#include "vis_host.h"
#include "x_server_gone.h"

#include <gtk/gtk.h>

#include <cstdio>

namespace qvl {

namespace {

// A source that only dispatches: it wakes at the ready time set on it and
// at no other time, so nothing runs between deliveries, and nothing at
// all while the track is paused or stopped.
GSourceFuncs tick_funcs = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

} // namespace

Player::Player(VisPlugin *vp, Playback &playback, const PlayerOptions &options)
	: vp_(vp), guest_(vp), playback_(playback), options_(options), delivery_(guest_, vp), pacer_(options.rate)
{
	// The window manager's close button switches the plug-in off, as the
	// check box does; the request may come from SDL's event thread.
	guest_.set_on_close([](void *self) { g_idle_add(close_requested, self); }, this);
	// So does the plug-in's own request, made from inside one of its
	// callbacks: done from the main loop once that callback has returned.
	guest_.set_on_disable([](void *self) { g_idle_add(close_requested, self); }, this);
	tick_funcs.dispatch = [](GSource *s, GSourceFunc f, gpointer d) { return dispatch(s, f, d); };
	ticks_ = g_source_new(&tick_funcs, sizeof(GSource));
	// Below GTK's redraws and idle callbacks (a plug-in's disable request
	// among them): however slow a frame or high the rate, the windows
	// stay painted and a request is honoured before the next delivery.
	g_source_set_priority(ticks_, G_PRIORITY_LOW);
	g_source_set_callback(ticks_, nullptr, this, nullptr);
	g_source_set_ready_time(ticks_, -1);
	g_source_attach(ticks_, nullptr);
	if (playback_.live())
		playback_.capture()->on_lost = [this] { input_lost(); };
}

Player::~Player()
{
	if (playback_.live())
		playback_.capture()->on_lost = nullptr;
	g_source_destroy(ticks_);
	g_source_unref(ticks_);
	while (g_idle_remove_by_data(this))
		;
}

gboolean Player::close_requested(gpointer self)
{
	static_cast<Player *>(self)->set_enabled(false);
	return G_SOURCE_REMOVE;
}

gboolean Player::dispatch(GSource *, GSourceFunc, gpointer self)
{
	static_cast<Player *>(self)->tick();
	return G_SOURCE_CONTINUE;
}

void Player::changed()
{
	if (on_change)
		on_change();
}

void Player::set_enabled(bool on)
{
	if (on == enabled_)
		return;
	enabled_ = on;
	if (on) {
		guest_.init();
		end_when_x_server_goes();
		if (playback_.state() == Playback::playing)
			guest_.playback_start();
	} else {
		if (playback_.state() == Playback::playing)
			guest_.playback_stop();
		guest_.cleanup();
		// A plug-in that shuts SDL down takes the audio device with it.
		recover_sound();
	}
	changed();
}

void Player::about()
{
	guest_.about();
}

void Player::configure()
{
	guest_.configure();
}

void Player::schedule()
{
	if (playback_.state() == Playback::playing && !quitting_) {
		pacer_.start(g_get_monotonic_time());
		g_source_set_ready_time(ticks_, pacer_.due());
	} else {
		g_source_set_ready_time(ticks_, -1);
	}
}

void Player::play()
{
	bool was_stopped = playback_.state() == Playback::stopped;
	playback_.play();
	if (playback_.state() == Playback::playing)
		notice_.clear();
	if (was_stopped && playback_.state() == Playback::playing && enabled_)
		guest_.playback_start();
	schedule();
	changed();
}

void Player::pause()
{
	if (playback_.state() == Playback::paused)
		playback_.play();
	else
		playback_.pause();
	schedule();
	changed();
}

void Player::stop()
{
	bool was_stopped = playback_.state() == Playback::stopped;
	playback_.stop();
	if (!was_stopped && enabled_)
		guest_.playback_stop();
	schedule();
	changed();
}

int Player::track() const
{
	Album *album = playback_.album();
	return album ? album->track_at(playback_.position_frames()) : 0;
}

int Player::tracks() const
{
	Album *album = playback_.album();
	return album ? album->count() : 1;
}

void Player::skip(int by)
{
	Album *album = playback_.album();
	if (!album)
		return;
	int to = track() + by;
	if (to < 0 || to >= album->count())
		return;
	if (playback_.state() == Playback::stopped)
		play();
	playback_.seek(album->track(to).start);
	notice_.clear();
	shown_track_ = to;
	changed();
}

// What the album said of a track as it went on to the next: on standard
// error and in the control window, as a file cut short is.
void Player::album_notices()
{
	if (!playback_.album())
		return;
	for (const std::string &line : playback_.album()->take_notices()) {
		notice_ = line;
		skipped_ = true;
		std::fprintf(stderr, "qvl-player: %s\n", line.c_str());
		changed();
	}
}

// Live input that broke off: said once, and the player stops there. Its
// windows stay: only the user knows whether to quit or look on. Unattended,
// nothing more will come, so the run ends, and not as a success.
void Player::input_lost()
{
	bool unattended = options_.frames > 0;
	std::fprintf(stderr, "qvl-player: %s%s\n", playback_.capture()->problem().c_str(),
	             unattended ? "" : "; nothing more is shown until you quit");
	stop();
	if (unattended)
		quit(1);
}

// A sound device lost and not opened again is said once, as at the start;
// the track plays on silently, by the clock, from where the sound was.
void Player::recover_sound()
{
	std::string error;
	if (!playback_.recover_audio(error)) {
		std::fprintf(stderr, "qvl-player: sound device lost (%s); playing silently\n", error.c_str());
		next_sound_try_ = g_get_monotonic_time() + sound_try_every_us;
	}
}

// A lost device is tried again every two seconds while the track plays on
// by the clock: the common cure for a desktop's sound is a restart of its
// server, which is back within a second or two. Its return is said once.
void Player::retry_sound()
{
	if (!playback_.audio_lost() || g_get_monotonic_time() < next_sound_try_)
		return;
	next_sound_try_ = g_get_monotonic_time() + sound_try_every_us;
	std::string error;
	if (playback_.retry_audio(error))
		std::fprintf(stderr, "qvl-player: sound device back; playing with sound\n");
}

void Player::quit(int status)
{
	if (quitting_)
		return;
	quitting_ = true;
	album_notices();
	exit_status_ = status == 0 && skipped_ ? 1 : status;
	if (!options_.screenshot.empty()) {
		std::string error;
		if (!save_screenshot(options_.screenshot, options_.replace_read_only, error)) {
			std::fprintf(stderr, "qvl-player: %s\n", error.c_str());
			if (exit_status_ == 0)
				exit_status_ = 1;
		}
	}
	stop();
	// The device goes before the plug-in: a plug-in that shuts all of SDL
	// down would otherwise have it opened again, only to be closed at
	// exit, and closing a device that was just opened waits for the sound
	// server to play its whole buffer (two seconds on PulseAudio).
	playback_.close_audio();
	set_enabled(false);
	gtk_main_quit();
}

void Player::deliver()
{
	if (!playback_.heard(heard_))
		return;
	deliveries_++;
	if (!enabled_)
		return;
	// Every frame is read back while a screenshot is asked for: whichever
	// comes last (the count reached, the track's end, the user's quit) is
	// the one to save.
	arm_frame_grab(!options_.screenshot.empty());
	delivery_.hand_over(heard_);
}

void Player::tick()
{
	// The sound server may go away under a playing track, and come back.
	recover_sound();
	retry_sound();
	album_notices();
	if (playback_.finished()) {
		// The end of the track: the player stops there; unattended, it
		// quits, since nothing more will come. A file cut short while it
		// played is said once, on standard error as every problem is and
		// in the control window, which may be all the user looks at; an
		// unattended run did not get what it was asked for.
		int64_t early = playback_.ended_early();
		if (early >= 0) {
			notice_ = ended_early_line(options_.track, early, playback_.source().rate());
			std::fprintf(stderr, "qvl-player: %s\n", notice_.c_str());
		}
		stop();
		if (options_.frames > 0)
			quit(early >= 0 ? 1 : 0);
		return;
	}
	deliver();
	if (options_.frames > 0 && deliveries_ >= options_.frames) {
		quit();
		return;
	}
	int second = int(playback_.position_seconds()), heard = track();
	if (second != shown_second_ || heard != shown_track_) {
		shown_second_ = second;
		shown_track_ = heard;
		changed();
	}
	pacer_.delivered(g_get_monotonic_time());
	if (playback_.state() == Playback::playing && !quitting_)
		g_source_set_ready_time(ticks_, pacer_.due());
}

} // namespace qvl

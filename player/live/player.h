// SPDX-License-Identifier: GPL-2.0-or-later
/* The player: one plug-in, one track, and the steady deliveries between
 * them. Everything runs on the GTK main-loop thread, so the plug-in's
 * callbacks come one at a time, as plug-ins rely on. */
#ifndef QVL_PLAYER_PLAYER_H
#define QVL_PLAYER_PLAYER_H

#include "delivery.h"
#include "guest.h"
#include "pacer.h"
#include "playback.h"
#include "spectrum.h"

#include <xmms/plugin.h>

#include <functional>
#include <string>

namespace qvl {

struct PlayerOptions {
	int rate = 60;           // deliveries per second
	long frames = 0;         // quit after this many deliveries; 0: never
	std::string screenshot;  // PNG of the plug-in's last frame, at quit
	bool replace_read_only = false; // the screenshot over a read-only file
	std::string track;       // the file played as it was named, for messages
};

class Player {
public:
	Player(VisPlugin *vp, Playback &playback, const PlayerOptions &options);
	~Player();
	Player(const Player &) = delete;
	Player &operator=(const Player &) = delete;

	VisPlugin *plugin() const { return vp_; }
	Playback &playback() { return playback_; }
	const PlayerOptions &options() const { return options_; }

	void set_enabled(bool on);
	bool enabled() const { return enabled_; }
	void about();
	void configure();

	void play();
	void pause();
	void stop();
	/* With several tracks: the one heard now (from 0) and how many there
	 * are; else 0 of 1. */
	int track() const;
	int tracks() const;
	/* The start of the track before the one heard, or of the next one;
	 * it plays (from a stop too) unless paused. Nothing on the first
	 * track and past the last. */
	void previous() { skip(-1); }
	void next() { skip(+1); }

	/* Stops playback, disables the plug-in and leaves the main loop, once.
	 * A screenshot asked for is saved first. `status` is the exit status
	 * of a run that ends for a reason of its own (a signal, lost input). */
	void quit(int status = 0);
	/* The status quit() was given; an otherwise clean run whose
	 * screenshot cannot be saved, or that left out a track (one that no
	 * longer opened, one cut short), gives 1. */
	int exit_status() const { return exit_status_; }

	/* What went wrong with the track last played (it ended early), for
	 * the control window; empty once it plays again. */
	const std::string &notice() const { return notice_; }

	/* Called after every change the control window shows. */
	std::function<void()> on_change;

	long deliveries() const { return deliveries_; }

private:
	static gboolean dispatch(GSource *source, GSourceFunc, gpointer self);
	static gboolean close_requested(gpointer self);
	void tick();
	void deliver();
	void schedule();
	void changed();
	void input_lost();
	void recover_sound();
	void retry_sound();
	void skip(int by);
	void album_notices();

	VisPlugin *vp_;
	Guest guest_;
	Playback &playback_;
	PlayerOptions options_;
	Delivery delivery_;
	bool enabled_ = false;
	bool quitting_ = false;
	int exit_status_ = 0;
	long deliveries_ = 0;

	static constexpr int64_t sound_try_every_us = 2000000;
	int64_t next_sound_try_ = 0;

	Pacer pacer_;
	GSource *ticks_ = nullptr;
	int shown_second_ = -1;
	int shown_track_ = 0;
	bool skipped_ = false; // a track was left out: the run did not play all
	std::string notice_;

	float heard_[Spectrum::frames * 2];
};

} // namespace qvl

#endif

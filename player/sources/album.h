// SPDX-License-Identifier: GPL-2.0-or-later
/* Several files played one after the other as one source, with no gap
 * between them: the frames of one track are followed at once by those of
 * the next, at the rate of the first (a track at another rate is resampled
 * to it), so a sound device, a landscape and a video go across tracks as
 * through one long track.
 *
 * Every file is opened once at the start, to know its length and title,
 * and closed again; only the track being read is kept open, so an album of
 * a thousand files holds one file open. A track that no longer opens when
 * its turn comes, or that ends before its length (its file cut short), is
 * said in one line (take_notices()) and the tracks after it move up: the
 * album's length is then less than it was.
 *
 * read(), rewind(), seek() and measure() come from one thread at a time
 * (the sound device's, or one holding the device's lock); the table of
 * tracks and the notices may be asked from any thread meanwhile. */
#ifndef QVL_PLAYER_ALBUM_H
#define QVL_PLAYER_ALBUM_H

#include "source.h"

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qvl {

class Album : public Source {
public:
	struct Track {
		std::string path;   // as the command line or a playlist named it
		std::string title;  // what the control window and a chapter show
		TrackTags tags;     // its file's
		int64_t start = 0;  // its first frame in the album, at the album's rate
		int64_t length = 0; // its frames, at the album's rate
	};

	/* Opens each of `paths` in turn; one line in `skipped` for each that
	 * is not audio that plays, which is left out. nullptr, with the last
	 * such line in `error`, when none plays. */
	static std::unique_ptr<Album> open(const std::vector<std::string> &paths, std::vector<std::string> &skipped,
	                                   std::string &error);
	~Album() override;

	int rate() const override { return rate_; }
	int64_t length() const override;
	/* The first track's: the album's name for itself. */
	const std::string &title() const override { return first_.title; }
	const TrackTags &tags() const override { return first_.tags; }
	long read(float *stereo, long frames) override;
	void rewind() override { seek(0); }
	void seek(int64_t frame) override;

	/* Decodes every track once to know its exact length, before the
	 * album is gone through where it must not change on the way (a video
	 * lists its chapters first): a track that no longer opens or ends
	 * early is said (take_notices()) and its length corrected. Back at the
	 * first frame after. */
	void measure();
	/* The tracks as they stand, or one of them (from 0): as many as
	 * opened, at least one, each left in the table if it no longer plays. */
	std::vector<Track> tracks() const;
	Track track(int index) const;
	int count() const { return int(tracks_.size()); }
	/* The track that holds `frame` (the last one past the end). */
	int track_at(int64_t frame) const;
	/* The lines said since last asked, each about one track. */
	std::vector<std::string> take_notices();
	bool has_notices() const;

private:
	struct Reader;
	Album(std::vector<Track> tracks, int rate);
	bool open_track(int index);
	void track_ended(int64_t frames);

	mutable std::mutex lock_; // the table and the notices
	std::vector<Track> tracks_;
	std::vector<std::string> notices_;
	int rate_;
	Track first_;

	// The track being read, on the reading thread only.
	int reading_ = 0;
	std::unique_ptr<Reader> reader_;
};

} // namespace qvl

#endif

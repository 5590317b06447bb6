// SPDX-License-Identifier: GPL-2.0-or-later
// Tracks one after the other, as one source (see album.h).
#include "album.h"

#include "track_window.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>

namespace qvl {

namespace {

// Frames taken from a track's file at a time when it is resampled.
constexpr int chunk = 4096;

// A track's length at the album's rate, rounded to the nearest frame.
int64_t at_rate(int64_t frames, int from, int to)
{
	return from == to ? frames : (frames * to + from / 2) / from;
}

} // namespace

// The open track: its file, and the resampler when its rate is not the
// album's. It gives exactly the track's length at the album's rate (the
// resampler's last frame rounded either way is padded or cut), unless its
// file ends early.
struct Album::Reader {
	std::unique_ptr<Source> file;
	SwrContext *swr = nullptr;
	int64_t length = 0; // at the album's rate
	int64_t given = 0;  // frames given of it
	int64_t taken = 0;  // frames taken from the file
	bool file_ended = false, flushed = false;
	std::vector<float> in;

	~Reader() { swr_free(&swr); }

	// True once it gave all it will.
	bool done() const { return given >= length || (file_ended && (flushed || !swr)); }
	// Once done(): it gave less than its length in the table (which a
	// measure may have made less than its file promises).
	bool cut_short() const { return given < length; }

	long read(float *out, long frames)
	{
		frames = long(std::min<int64_t>(frames, length - given));
		long got = 0;
		if (!swr) {
			got = file->read(out, frames);
			taken += got;
			file_ended = got < frames;
		} else {
			while (got < frames && !(file_ended && flushed)) {
				uint8_t *o = reinterpret_cast<uint8_t *>(out + 2 * got);
				int n;
				if (!file_ended) {
					long read = file->read(in.data(), chunk);
					taken += read;
					file_ended = read < chunk;
					const uint8_t *i = reinterpret_cast<const uint8_t *>(in.data());
					n = swr_convert(swr, &o, int(frames - got), &i, int(read));
				} else {
					// What the resampler still holds, then its tail.
					n = swr_convert(swr, &o, int(frames - got), nullptr, 0);
					flushed = n <= 0;
				}
				got += std::max(n, 0);
			}
		}
		// A whole file whose resampled frames fell a little short of its
		// length at the album's rate: silence for the rounding.
		if (got < frames && file_ended && taken >= file->length() && swr) {
			std::fill(out + 2 * got, out + 2 * frames, 0.0f);
			got = frames;
		}
		given += got;
		return got;
	}
};

Album::Album(std::vector<Track> tracks, int rate) : tracks_(std::move(tracks)), rate_(rate)
{
	first_ = tracks_.front();
}

Album::~Album() = default;

std::unique_ptr<Album> Album::open(const std::vector<std::string> &paths, std::vector<std::string> &skipped,
                                   std::string &error)
{
	std::vector<Track> tracks;
	int rate = 0;
	for (const std::string &path : paths) {
		std::string why;
		std::unique_ptr<Source> file = open_file_source(path, why);
		if (!file) {
			skipped.push_back(why + "; skipped");
			error = why;
			continue;
		}
		if (rate == 0)
			rate = file->rate();
		tracks.push_back({path, file->title(), file->tags(), 0, at_rate(file->length(), file->rate(), rate)});
	}
	if (tracks.empty())
		return nullptr;
	int64_t start = 0;
	for (Track &t : tracks) {
		t.start = start;
		start += t.length;
	}
	error.clear();
	return std::unique_ptr<Album>(new Album(std::move(tracks), rate));
}

int64_t Album::length() const
{
	std::lock_guard<std::mutex> hold(lock_);
	return tracks_.back().start + tracks_.back().length;
}

std::vector<Album::Track> Album::tracks() const
{
	std::lock_guard<std::mutex> hold(lock_);
	return tracks_;
}

Album::Track Album::track(int index) const
{
	std::lock_guard<std::mutex> hold(lock_);
	return tracks_[size_t(index)];
}

int Album::track_at(int64_t frame) const
{
	std::lock_guard<std::mutex> hold(lock_);
	int i = 0;
	while (i + 1 < int(tracks_.size()) && frame >= tracks_[i + 1].start)
		i++;
	return i;
}

std::vector<std::string> Album::take_notices()
{
	std::lock_guard<std::mutex> hold(lock_);
	std::vector<std::string> notices;
	notices.swap(notices_);
	return notices;
}

bool Album::has_notices() const
{
	std::lock_guard<std::mutex> hold(lock_);
	return !notices_.empty();
}

// The track `index` opened to be read from its start; false when its file
// no longer opens (said, and the track is then of no length).
bool Album::open_track(int index)
{
	reader_.reset();
	std::string path;
	{
		std::lock_guard<std::mutex> hold(lock_);
		path = tracks_[index].path;
	}
	std::string why;
	std::unique_ptr<Source> file = open_file_source(path, why);
	if (!file) {
		{
			std::lock_guard<std::mutex> hold(lock_);
			notices_.push_back(why + "; skipped");
		}
		track_ended(0);
		return false;
	}
	auto reader = std::make_unique<Reader>();
	if (file->rate() != rate_) {
		AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
		if (swr_alloc_set_opts2(&reader->swr, &stereo, AV_SAMPLE_FMT_FLT, rate_, &stereo, AV_SAMPLE_FMT_FLT,
		                        file->rate(), 0, nullptr) < 0 ||
		    swr_init(reader->swr) < 0) {
			std::lock_guard<std::mutex> hold(lock_);
			notices_.push_back(path +
			                   ": cannot play: its rate cannot be converted to the first track's; skipped");
			reader.reset();
		} else {
			reader->in.resize(size_t(chunk) * 2);
		}
	}
	if (!reader) {
		track_ended(0);
		return false;
	}
	{
		std::lock_guard<std::mutex> hold(lock_);
		reader->length = tracks_[index].length;
	}
	reader->file = std::move(file);
	reader_ = std::move(reader);
	return true;
}

// The track being read gave `frames` in all, fewer than its length: the
// tracks after it move up by what it lacked.
void Album::track_ended(int64_t frames)
{
	std::lock_guard<std::mutex> hold(lock_);
	int64_t short_by = tracks_[reading_].length - frames;
	tracks_[reading_].length = frames;
	for (size_t i = reading_ + 1; i < tracks_.size(); i++)
		tracks_[i].start -= short_by;
}

void Album::measure()
{
	std::vector<float> drop(size_t(chunk) * 2);
	const int count = int(tracks_.size());
	for (reading_ = 0; reading_ < count; reading_++) {
		if (!open_track(reading_))
			continue;
		while (!reader_->done())
			reader_->read(drop.data(), chunk);
		if (reader_->cut_short()) {
			{
				std::lock_guard<std::mutex> hold(lock_);
				notices_.push_back(ended_early_line(tracks_[reading_].path, reader_->given, rate_) +
				                   "; on to the next track");
			}
			track_ended(reader_->given);
		}
	}
	seek(0);
}

void Album::seek(int64_t frame)
{
	reading_ = track_at(frame);
	reader_.reset();
	int64_t start, skip;
	{
		std::lock_guard<std::mutex> hold(lock_);
		start = tracks_[reading_].start;
	}
	skip = std::max<int64_t>(0, frame - start);
	// Decoded and dropped up to the frame: a seek is made at a track's
	// start but for a rewind past the end.
	std::vector<float> drop(size_t(chunk) * 2);
	while (skip > 0) {
		long got = read(drop.data(), long(std::min<int64_t>(skip, chunk)));
		if (got <= 0)
			break;
		skip -= got;
	}
}

long Album::read(float *stereo, long frames)
{
	long done = 0;
	// Tracks are never added or taken out, only shortened.
	const int count = int(tracks_.size());
	while (done < frames && reading_ < count) {
		if (!reader_ && !open_track(reading_)) {
			reading_++;
			continue;
		}
		done += reader_->read(stereo + 2 * done, frames - done);
		if (reader_->done()) {
			if (reader_->cut_short()) {
				{
					std::lock_guard<std::mutex> hold(lock_);
					notices_.push_back(
					        ended_early_line(tracks_[reading_].path, reader_->given, rate_) +
					        "; on to the next track");
				}
				track_ended(reader_->given);
			}
			reader_.reset();
			reading_++;
		}
	}
	return done;
}

} // namespace qvl

// SPDX-License-Identifier: GPL-2.0-or-later
// Rendering a track into a video, frame by frame, as fast as it draws.
#include "offline_render.h"

#include "album.h"
#include "cli.h"
#include "delivery.h"
#include "guest.h"
#include "output_file.h"
#include "screenshot.h"
#include "spectrum.h"
#include "stop_signals.h"
#include "stopwatch.h"
#include "sdl_interpose.h"
#include "track_window.h"
#include "x_server_gone.h"

#include <GL/gl.h>
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>
#include <unistd.h>

namespace qvl {

namespace {

// What stopped the render from the plug-in's side: its request to be
// switched off, from inside its callback, and its window's close request,
// from SDL's event thread.
struct Stopped {
	std::atomic<bool> plugin{false}, window{false};
};

// What the swap hook needs: the writer's buffer for this delivery, and
// whether the plug-in drew into it.
struct Grab {
	VideoWriter *writer = nullptr;
	VideoWriter::Frame frame;
	bool drawn = false;
	double drawing = 0, reading_back = 0;
};

// At the swap the back buffer holds the finished frame. The GL work is
// finished first, so that what is charged to reading back is the copy.
void read_back(void *data)
{
	Grab *g = static_cast<Grab *>(data);
	SDL_Surface *screen = SDL_GetVideoSurface();
	if (!screen || !(screen->flags & SDL_OPENGL))
		return;
	double start = now_seconds();
	glFinish();
	double finished = now_seconds();
	if (screen->w != g->frame.width || screen->h != g->frame.height)
		g->frame = g->writer->next_frame(screen->w, screen->h);
	// BGRA is the software renderer's own layout: a plain copy.
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
	glReadBuffer(GL_BACK);
	glReadPixels(0, 0, screen->w, screen->h, GL_BGRA, GL_UNSIGNED_BYTE, g->frame.pixels);
	g->drawn = true;
	g->drawing += finished - start;
	g->reading_back += now_seconds() - finished;
}

// The progress line, redrawn in place at most four times a second.
class Progress {
public:
	Progress(long total, int rate)
		: total_(total), rate_(rate), shown_(isatty(STDERR_FILENO)), start_(now_seconds()), last_(start_)
	{
	}

	void frame(long done)
	{
		double now = now_seconds();
		if (!shown_ || now - last_ < 0.25)
			return;
		last_ = now;
		printed_ = true;
		double fps = double(done) / (now - start_);
		std::fprintf(stderr, "\r%3ld%%  %.0f frames/s  %.1fx real time  %.0f s left\033[K",
		             done * 100 / total_, fps, fps / rate_, double(total_ - done) / std::max(fps, 1e-3));
	}

	void clear()
	{
		if (printed_)
			std::fprintf(stderr, "\r\033[K");
		printed_ = false;
	}

	double seconds() const { return now_seconds() - start_; }

private:
	long total_;
	int rate_;
	bool shown_, printed_ = false;
	double start_, last_;
};

// Of several tracks, one chapter each, titled as the control window shows
// the track, up to where the video ends.
std::vector<Chapter> chapters_of(const Album &album, int64_t sound_end)
{
	std::vector<Chapter> chapters;
	for (const Album::Track &t : album.tracks())
		if (t.length > 0 && t.start < sound_end)
			chapters.push_back({t.start, std::min(t.start + t.length, sound_end), album.rate(), t.title});
	return chapters;
}

// What the album said of its tracks, each in one line; true when it said
// anything.
bool say_notices(Album *album)
{
	bool said = false;
	if (album)
		for (const std::string &line : album->take_notices()) {
			std::fprintf(stderr, "qvl-player: %s\n", line.c_str());
			said = true;
		}
	return said;
}

std::string sigabbrev(int number)
{
	const char *abbrev = sigabbrev_np(number);
	return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(number);
}

} // namespace

bool video_options_ok(const VideoOptions &options, std::string &error)
{
	if (!VideoWriter::supported(options.path, error))
		return false;
	if (!options.input.empty() && same_file(options.input, options.path)) {
		error = options.path + ": is the file being played; the video needs a name of its own";
		return false;
	}
	if (!options.screenshot.empty() && same_file(options.screenshot, options.path)) {
		error = "--screenshot " + options.screenshot + " is the video's own file; the picture needs a name of its own";
		return false;
	}
	return true;
}

int render_video(VisPlugin *vp, Source &source, const VideoOptions &options, VideoReport *report)
{
	// Until the frames are made, and at a second signal, a signal ends the
	// program at once (a start-up can block, in the plug-in's init for
	// one), with the unfinished file removed first.
	std::string error;
	VideoWriter writer;
	int status;
	// Several tracks: their exact lengths first, for the chapters and the
	// length of the whole.
	Album *album = dynamic_cast<Album *>(&source);
	if (album)
		album->measure();
	bool skipped = say_notices(album);
	{
		SignalsHeld held;
		status = writer.open(options.path, options.replace_read_only, error) ? 0 : fail(error);
		remove_if_ended(writer.temp_path(), options.path);
	}

	// The deliveries a real-time run makes before the track's end, and
	// the sound that plays while they are shown.
	const int64_t rate = options.rate, sample_rate = source.rate();
	long total = long((source.length() * rate + sample_rate - 1) / sample_rate);
	if (options.frames > 0)
		total = std::min(total, options.frames);
	const int64_t sound_end = std::min<int64_t>(source.length(), total * sample_rate / rate);
	if (album)
		writer.set_chapters(chapters_of(*album, sound_end));

	TrackWindow track(source);
	float heard[2 * Spectrum::frames];
	std::vector<float> sound;
	Grab grab;
	grab.writer = &writer;
	VideoReport r;

	Stopped stopped;
	Guest guest(vp);
	Delivery delivery(guest, vp);
	guest.set_on_close([](void *s) { static_cast<Stopped *>(s)->window = true; }, &stopped);
	guest.set_on_disable([](void *s) { static_cast<Stopped *>(s)->plugin = true; }, &stopped);
	SDL_Surface *screen = nullptr;
	const bool enabled = status == 0;
	if (enabled) {
		guest.init();
		end_when_x_server_goes();
		screen = SDL_GetVideoSurface();
		if (!screen || !(screen->flags & SDL_OPENGL))
			status = fail(options.path + ": nothing to record: the plug-in opened no OpenGL window");
		else if (!writer.start(screen->w, screen->h, options.rate, options.sound ? source.rate() : 0, error,
		                       source.tags()))
			status = fail(error);
	}
	const bool started = status == 0;
	if (started)
		guest.playback_start();
	// While frames are made, the first signal stops them cleanly: the loop
	// looks at it before each frame.
	hand_stop_signals_to(nullptr, nullptr);

	bool made_early = false; // a video of a file cut short, ending with it
	Progress progress(total, options.rate);
	set_swap_hook(read_back, &grab);
	track.rewind();
	for (long k = 0; status == 0 && k < total; k++) {
		if (stop_signal() || stopped.plugin || stopped.window || writer.failed())
			break;
		double start = now_seconds();
		// The window's size now (fullscreen may have changed it).
		if (SDL_Surface *now = SDL_GetVideoSurface())
			screen = now;
		grab.frame = writer.next_frame(screen->w, screen->h);
		grab.drawn = false;
		double drawing = now_seconds();
		r.waiting += drawing - start;
		// The moment of delivery k is k / rate into the track.
		track.before(k * sample_rate / rate, heard);
		// The sound played while this frame is shown, up to the next
		// delivery's moment; read before the frame is drawn, so that a
		// file cut short in it is known to end here.
		int64_t next = std::min(sound_end, (k + 1) * sample_rate / rate);
		long frames = long(std::max<int64_t>(0, next - track.read_frames()));
		sound.resize(2 * size_t(frames));
		frames = frames > 0 ? track.read(sound.data(), frames) : 0;
		// The last frame is the screenshot's.
		arm_frame_grab(!options.screenshot.empty() && (k == total - 1 || track.ended_early()));
		delivery.hand_over(heard);
		r.drawing += now_seconds() - drawing;
		writer.submit(grab.drawn, sound.data(), frames);
		r.frames = k + 1;
		// A file that changed since it was measured.
		if (album && album->has_notices()) {
			progress.clear();
			skipped = say_notices(album);
		}
		progress.frame(r.frames);
		// A file cut short after it was opened: the video ends with its
		// sound, in this frame.
		if (track.ended_early())
			break;
	}
	const int signal = stop_signal();
	release_stop_signals();
	set_swap_hook(nullptr, nullptr);
	arm_frame_grab(false);
	progress.clear();
	r.drawing -= grab.reading_back;
	r.reading_back = grab.reading_back;

	if (status == 0 && signal) {
		status = fail(std::string("stopped by ") + sigabbrev(signal) + "; " + options.path + " not written",
		              128 + signal);
	} else if (status == 0 && (stopped.plugin || stopped.window)) {
		status = fail(std::string(stopped.window ? "the plug-in's window was closed" : "the plug-in switched itself off") +
		              "; " + options.path + " not written");
	} else if (status == 0 && !writer.finish(error)) {
		status = fail(error);
	} else if (status == 0 && track.ended_early()) {
		// The video is made, of what there was, and so is the picture.
		made_early = true;
		char held[96];
		std::snprintf(held, sizeof held, " holds the %ld frames (%.1f s) before", r.frames,
		              double(r.frames) / options.rate);
		status = fail(ended_early_line(options.input, track.read_frames(), source.rate()) + "; " +
		              options.path + held);
	}
	remove_if_ended("", "");
	writer.abandon();
	r.seconds = progress.seconds();
	r.writer = writer.stats();
	if ((status == 0 || made_early) && !options.screenshot.empty() &&
	    !save_screenshot(options.screenshot, options.replace_read_only, error))
		status = fail(error);
	if (status == 0) {
		double video_seconds = double(r.frames) / options.rate;
		// The folder held open went somewhere else meanwhile, and the
		// video with it: where to find it is part of the one line.
		std::string moved = writer.moved_to();
		if (!moved.empty())
			moved = "; its folder was moved meanwhile: the video is " + moved;
		std::fprintf(stderr, "qvl-player: %s: %ld frames (%.1f s) in %.1f s: %.0f frames/s, %.1fx real time%s\n",
		             options.path.c_str(), r.frames, video_seconds, r.seconds, double(r.frames) / r.seconds,
		             video_seconds / r.seconds, moved.c_str());
	}

	// The video holds all that played, but not all it was given.
	if (status == 0 && skipped)
		status = 1;
	if (started)
		guest.playback_stop();
	if (enabled)
		guest.cleanup();
	if (report)
		*report = r;
	return status;
}

} // namespace qvl

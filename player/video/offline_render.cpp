// SPDX-License-Identifier: GPL-2.0-or-later
// Rendering a track into a video, frame by frame, as fast as it draws.
#include "offline_render.h"

#include "album.h"
#include "cli.h"
#include "delivery.h"
#include "encoder_settings.h"
#include "frame_reader.h"
#include "guest.h"
#include "output_file.h"
#include "screenshot.h"
#include "spectrum.h"
#include "stop_signals.h"
#include "stopwatch.h"
#include "stretch_worker.h"
#include "stretches.h"
#include "sdl_interpose.h"
#include "track_window.h"
#include "x_server_gone.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>
#include <unistd.h>

namespace qvl {

namespace {

// The progress line, redrawn in place at most four times a second.
class Progress {
public:
	// The frames start being made now.
	void begin(long total, int rate)
	{
		total_ = total;
		rate_ = rate;
		start_ = last_ = now_seconds();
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
	long total_ = 1;
	int rate_ = 1;
	bool shown_ = isatty(STDERR_FILENO), printed_ = false;
	double start_ = now_seconds(), last_ = start_;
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

// What stopped the render from the plug-in's side: its request to be
// switched off, from inside its callback, and its window's close request,
// from SDL's event thread.
struct Stopped {
	std::atomic<bool> plugin{false}, window{false};
};

// A delivery made, on its way to the writer: whether the plug-in drew it
// (its pixels then come back a frame later, at the next swap), and the
// sound that plays while it is shown.
struct Made {
	bool drawn = false;
	std::vector<float> sound;
};

// One render, in the order it goes: start(), frame() for each delivery,
// verdict().
class VideoRun {
public:
	VideoRun(VisPlugin *vp, Source &source, const VideoOptions &options);
	/* The deliveries a real-time run makes before the track's end (or
	 * --frames). */
	long total() const { return total_; }
	/* Opens the file, starts the plug-in and the writer; the exit status
	 * so far. */
	int start();
	/* Delivery k; false once the render has to stop. */
	bool frame(long k);
	/* Finishes or abandons the file, says so, stops the plug-in; the exit
	 * status. */
	int verdict(int status);
	const VideoReport &report() const { return r_; }

private:
	static bool on_swap(void *run);
	static void take_all(void *run);
	void pass_on(bool all);
	bool from_workers(long k, Made &m, bool shot);
	int outcome(int signal);
	std::string not_written(const std::string &why) const;
	void summary();

	const VideoOptions &options_;
	Source &source_;
	Album *album_;  // several tracks, or null
	bool skipped_;  // a track of them left out
	int64_t rate_, sample_rate_, sound_end_ = 0;
	long total_;
	VideoWriter writer_;
	TrackWindow track_;
	Stopped stopped_;
	Guest guest_;
	Delivery delivery_;
	FrameReader reader_;
	std::deque<Made> made_;
	// Drawn by several processes (stretches.h), or here when null.
	std::unique_ptr<Workers> workers_;
	StretchPlan plan_;
	std::string workers_failed_; // why their frames stopped coming
	bool parallel_ = false;
	bool swapped_ = false, enabled_ = false, started_ = false, made_early_ = false;
	Progress progress_;
	VideoReport r_;
};

// The deliveries a real-time run makes before the track's end.
long deliveries(const Source &source, const VideoOptions &options)
{
	const int64_t rate = options.rate, sample_rate = source.rate();
	long total = long((source.length() * rate + sample_rate - 1) / sample_rate);
	return options.frames > 0 ? std::min(total, options.frames) : total;
}

// Several tracks: their exact lengths first, for the chapters and the
// length of the whole.
Album *measured(Source &source)
{
	Album *album = dynamic_cast<Album *>(&source);
	if (album)
		album->measure();
	return album;
}

VideoRun::VideoRun(VisPlugin *vp, Source &source, const VideoOptions &options)
	: options_(options), source_(source), album_(measured(source)), skipped_(say_notices(album_)),
	  rate_(options.rate), sample_rate_(source.rate()), total_(deliveries(source, options)), track_(source),
	  guest_(vp), delivery_(guest_, vp)
{
	// The sound that plays while the frames are shown.
	sound_end_ = std::min<int64_t>(source.length(), total_ * sample_rate_ / rate_);
	guest_.set_on_close([](void *s) { static_cast<Stopped *>(s)->window = true; }, &stopped_);
	guest_.set_on_disable([](void *s) { static_cast<Stopped *>(s)->plugin = true; }, &stopped_);
	// Nothing else here draws: the frames go from one call to the next
	// with no context switch between.
	guest_.keep_context(true);
	const VideoSize size = video_size();
	int jobs = options.jobs > 0 ? options.jobs
	                            : default_workers(size.width ? size.width : 640, size.height ? size.height : 480,
	                                              total_, usable_cores());
	if (jobs > 1) {
		plan_ = plan_stretches(jobs, total_);
		workers_ = std::make_unique<Workers>();
		parallel_ = true;
	}
}

int VideoRun::start()
{
	// Until the frames are made, and at a second signal, a signal ends the
	// program at once (a start-up can block, in the plug-in's init for
	// one), with the unfinished file removed first.
	std::string error;
	int status;
	{
		SignalsHeld held;
		status = writer_.open(options_.path, options_.replace_read_only, error) ? 0 : fail(error);
		remove_if_ended(writer_.temp_path(), options_.path);
	}
	if (album_)
		writer_.set_chapters(chapters_of(*album_, sound_end_));
	// Workers that do not start (no OpenGL, no room for the frames they
	// share) leave the drawing to this process, which then says what a
	// single run says of what failed, if anything does.
	int width = 0, height = 0;
	if (status == 0 && workers_ && (!workers_->start(plan_, error) || !workers_->ready(width, height, error))) {
		if (options_.jobs > 1)
			std::fprintf(stderr, "qvl-player: drawing the video in one process: %s\n", error.c_str());
		workers_.reset();
		parallel_ = false;
	}
	if (status == 0 && workers_) {
		if (!writer_.start(width, height, options_.rate, options_.sound ? source_.rate() : 0, error,
		                   source_.tags()))
			status = fail(error);
		started_ = status == 0;
	}
	enabled_ = status == 0 && !workers_;
	if (enabled_) {
		guest_.init();
		end_when_x_server_goes();
		SDL_Surface *screen = SDL_GetVideoSurface();
		if (!screen || !(screen->flags & SDL_OPENGL))
			status = fail(options_.path + ": nothing to record: the plug-in opened no OpenGL window");
		else if (!writer_.start(screen->w, screen->h, options_.rate, options_.sound ? source_.rate() : 0, error,
		                        source_.tags()))
			status = fail(error);
	}
	if (enabled_)
		started_ = status == 0;
	if (started_ && !workers_)
		guest_.playback_start();
	// While frames are made, the first signal stops them cleanly: the loop
	// looks at it before each frame.
	hand_stop_signals_to(nullptr, nullptr);
	set_swap_hook(on_swap, this);
	track_.rewind();
	progress_.begin(total_, options_.rate);
	return status;
}

// At the swap the plug-in's frame is finished. The frames made before it
// go on to the writer first, the one before read back from where it was
// drawn while this one is still being finished; then this one is kept
// where it is, and the next drawn into the other buffer. A frame kept
// where it was drawn is not swapped to the screen.
bool VideoRun::on_swap(void *run)
{
	VideoRun &v = *static_cast<VideoRun *>(run);
	SDL_Surface *screen = SDL_GetVideoSurface();
	if (!screen || !(screen->flags & SDL_OPENGL))
		return false;
	v.pass_on(true);
	double start = now_seconds();
	// Drawn again in the same delivery: the last drawing is the frame.
	if (v.swapped_)
		v.reader_.drop_newest();
	bool taken = v.reader_.start(screen->w, screen->h);
	v.swapped_ = true;
	v.r_.reading_back += now_seconds() - start;
	return taken;
}

// The frames made, in their order, to the writer: with `all`, those
// drawn too, whose pixels are then read (the plug-in's context current),
// else only those up to the first drawn one.
void VideoRun::pass_on(bool all)
{
	while (!made_.empty() && (all || !made_.front().drawn)) {
		Made &m = made_.front();
		int width = 0, height = 0;
		bool drawn = m.drawn && reader_.pending(width, height);
		double start = now_seconds();
		VideoWriter::Frame f = drawn ? writer_.next_frame(width, height) : VideoWriter::Frame();
		double got = now_seconds();
		drawn = drawn && reader_.take(f.pixels);
		r_.waiting += got - start;
		r_.reading_back += now_seconds() - got;
		writer_.submit(drawn, m.sound.data(), long(m.sound.size() / 2));
		made_.pop_front();
	}
}

// Frame k as its worker drew it, copied to the writer with its sound (and,
// with `shot`, kept for the screenshot).
bool VideoRun::from_workers(long k, Made &m, bool shot)
{
	WorkerFrame f;
	if (!workers_->next(k, f, workers_failed_))
		return false;
	VideoWriter::Frame into;
	double start = now_seconds();
	if (f.drawn)
		into = writer_.next_frame(f.width, f.height);
	r_.waiting += now_seconds() - start;
	if (f.drawn) {
		std::memcpy(into.pixels, f.pixels, size_t(f.width) * size_t(f.height) * 4);
		if (shot)
			keep_frame(f.pixels, f.width, f.height);
	}
	workers_->give_back();
	writer_.submit(f.drawn, m.sound.data(), long(m.sound.size() / 2));
	return true;
}

void VideoRun::take_all(void *run)
{
	static_cast<VideoRun *>(run)->pass_on(true);
}

bool VideoRun::frame(long k)
{
	if (stop_signal() || stopped_.plugin || stopped_.window || writer_.failed())
		return false;
	double start = now_seconds();
	float heard[2 * Spectrum::frames];
	// The moment of delivery k is k / rate into the track. (Workers hear
	// it for themselves.)
	if (!workers_)
		track_.before(k * sample_rate_ / rate_, heard);
	// The sound played while this frame is shown, up to the next
	// delivery's moment; read before the frame is drawn, so that a file
	// cut short in it is known to end here.
	Made m;
	int64_t next = std::min(sound_end_, (k + 1) * sample_rate_ / rate_);
	long frames = long(std::max<int64_t>(0, next - track_.read_frames()));
	m.sound.resize(2 * size_t(frames));
	frames = frames > 0 ? track_.read(m.sound.data(), frames) : 0;
	m.sound.resize(2 * size_t(frames));
	// The last frame is the screenshot's.
	const bool shot = !options_.screenshot.empty() && (k == total_ - 1 || track_.ended_early());
	arm_frame_grab(shot && !workers_);
	if (workers_) {
		double before = r_.waiting;
		if (!from_workers(k, m, shot))
			return false;
		r_.drawing += now_seconds() - start - (r_.waiting - before);
	} else {
		swapped_ = false;
		double before = r_.reading_back + r_.waiting;
		delivery_.hand_over(heard);
		m.drawn = swapped_;
		made_.push_back(std::move(m));
		pass_on(false);
		r_.drawing += now_seconds() - start - (r_.reading_back + r_.waiting - before);
	}
	r_.frames = k + 1;
	// A file that changed since it was measured.
	if (album_ && album_->has_notices()) {
		progress_.clear();
		skipped_ = say_notices(album_) || skipped_;
	}
	progress_.frame(r_.frames);
	// A file cut short after it was opened: the video ends with its
	// sound, in this frame.
	return !track_.ended_early();
}

// A worker's reason, as it said it or as it ended, with the file that was
// not made, as a single run's line has it: a worker makes no file, so what
// ends it at once (the X server gone) says nothing of one.
std::string VideoRun::not_written(const std::string &why) const
{
	if (why.find(options_.path) != std::string::npos)
		return why;
	return why + "; " + options_.path + " not written";
}

// Why the video was not made, said in one line, or 0.
int VideoRun::outcome(int signal)
{
	std::string error;
	if (signal)
		return fail(std::string("stopped by ") + signal_name(signal) + "; " + options_.path + " not written",
		            128 + signal);
	if (!workers_failed_.empty())
		return fail(not_written(workers_failed_));
	if (stopped_.plugin || stopped_.window)
		return fail(std::string(stopped_.window ? "the plug-in's window was closed"
		                                        : "the plug-in switched itself off") +
		            "; " + options_.path + " not written");
	// The last frames drawn come back now.
	if (!workers_)
		guest_.with_context(take_all, this);
	if (!writer_.finish(error))
		return fail(error);
	if (!track_.ended_early())
		return 0;
	// The video is made, of what there was, and so is the picture.
	made_early_ = true;
	char held[96];
	std::snprintf(held, sizeof held, " holds the %ld frames (%.1f s) before", r_.frames,
	              double(r_.frames) / options_.rate);
	return fail(ended_early_line(options_.input, track_.read_frames(), source_.rate()) + "; " + options_.path +
	            held);
}

// The one line of a video made.
void VideoRun::summary()
{
	double video_seconds = double(r_.frames) / options_.rate;
	// The folder held open went somewhere else meanwhile, and the video
	// with it: where to find it is part of the one line.
	std::string moved = writer_.moved_to();
	if (!moved.empty())
		moved = "; its folder was moved meanwhile: the video is " + moved;
	std::fprintf(stderr, "qvl-player: %s: %ld frames (%.1f s) in %.1f s: %.0f frames/s, %.1fx real time%s\n",
	             options_.path.c_str(), r_.frames, video_seconds, r_.seconds, double(r_.frames) / r_.seconds,
	             video_seconds / r_.seconds, moved.c_str());
}

int VideoRun::verdict(int status)
{
	const int signal = stop_signal();
	release_stop_signals();
	set_swap_hook(nullptr, nullptr);
	arm_frame_grab(false);
	progress_.clear();
	if (status == 0)
		status = outcome(signal);
	if (started_ && !workers_)
		guest_.with_context([](void *reader) { static_cast<FrameReader *>(reader)->release(); }, &reader_);
	workers_.reset();
	remove_if_ended("", "");
	writer_.abandon();
	r_.seconds = progress_.seconds();
	r_.writer = writer_.stats();
	std::string error;
	if ((status == 0 || made_early_) && !options_.screenshot.empty() &&
	    !save_screenshot(options_.screenshot, options_.replace_read_only, error))
		status = fail(error);
	if (status == 0)
		summary();
	// The video holds all that played, but not all it was given.
	if (status == 0 && skipped_)
		status = 1;
	if (started_ && !parallel_)
		guest_.playback_stop();
	if (enabled_)
		guest_.cleanup();
	return status;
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
	WorkerRole role;
	if (take_worker_role(role))
		return run_stretch_worker(vp, source, options, role);
	VideoRun run(vp, source, options);
	int status = run.start();
	for (long k = 0; status == 0 && k < run.total(); k++) {
		if (!run.frame(k))
			break;
	}
	status = run.verdict(status);
	if (report)
		*report = run.report();
	return status;
}

} // namespace qvl

// Rendering a track into a video, frame by frame, as fast as it draws.
#include "offline_render.h"

#include "guest.h"
#include "output_file.h"
#include "player.h"
#include "screenshot.h"
#include "swap_hook.h"
#include "spectrum.h"
#include "track_window.h"
#include "x_server_gone.h"

#include <GL/gl.h>
#include <SDL.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>
#include <climits>
#include <unistd.h>

namespace qvl {

namespace {

volatile std::sig_atomic_t stop_signal; // the signal that stops the frames
volatile std::sig_atomic_t rendering;   // frames are being made
char temp_path[PATH_MAX];               // the unfinished file, while there is one

// What stopped the render from the plug-in's side; the window's close
// request comes on SDL's event thread.
std::atomic<bool> plugin_stopped, window_closed;

// While frames are made, the first signal stops them cleanly: the loop
// looks at it before each frame. Before that (a start-up can block, in the
// plug-in's init for one), after it, and at a second signal, the program
// ends at once, as any run of the player does, the unfinished file removed
// first (unlink and _exit are safe in a handler).
extern "C" void on_signal(int number)
{
	if (rendering && !stop_signal) {
		stop_signal = number;
		return;
	}
	if (temp_path[0])
		unlink(temp_path);
	_exit(128 + number);
}

double now_seconds()
{
	using namespace std::chrono;
	return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int fail(const std::string &line, int status = 1)
{
	std::fprintf(stderr, "qvl-player: %s\n", line.c_str());
	return status;
}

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

const char *signal_name(int number)
{
	switch (number) {
	case SIGINT: return "SIGINT";
	case SIGTERM: return "SIGTERM";
	case SIGHUP: return "SIGHUP";
	default: return "a signal";
	}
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

void stop_video_render()
{
	plugin_stopped = true;
}

int render_video(VisPlugin *vp, Source &source, const VideoOptions &options, VideoReport *report)
{
	stop_signal = 0;
	rendering = 0;
	temp_path[0] = '\0';
	plugin_stopped = false;
	window_closed = false;
	struct sigaction action = {}, saved[3];
	action.sa_handler = on_signal;
	sigemptyset(&action.sa_mask);
	action.sa_flags = SA_RESTART;
	const int signals[3] = {SIGINT, SIGTERM, SIGHUP};
	sigset_t blocked, unblocked;
	sigemptyset(&blocked);
	for (int i = 0; i < 3; i++) {
		sigaction(signals[i], &action, &saved[i]);
		sigaddset(&blocked, signals[i]);
	}

	// The signals wait while the file is made and its name noted for the
	// handler, so none can come between the two.
	std::string error;
	VideoWriter writer;
	pthread_sigmask(SIG_BLOCK, &blocked, &unblocked);
	int status = writer.open(options.path, options.replace_read_only, error) ? 0 : fail(error);
	if (writer.temp_path().size() < sizeof temp_path)
		std::memcpy(temp_path, writer.temp_path().c_str(), writer.temp_path().size() + 1);
	pthread_sigmask(SIG_SETMASK, &unblocked, nullptr);

	// The deliveries a real-time run makes before the track's end, and
	// the sound that plays while they are shown.
	const int64_t rate = options.rate, sample_rate = source.rate();
	long total = long((source.length() * rate + sample_rate - 1) / sample_rate);
	if (options.frames > 0)
		total = std::min(total, options.frames);
	const int64_t sound_end = std::min<int64_t>(source.length(), total * sample_rate / rate);

	Spectrum spectrum;
	TrackWindow track(source);
	float heard[2 * Spectrum::frames];
	std::vector<float> sound;
	int16_t freq[2][Spectrum::bins], pcm[2][Spectrum::frames];
	Grab grab;
	grab.writer = &writer;
	VideoReport r;

	Guest guest(vp);
	guest.set_on_close([](void *) { window_closed = true; }, nullptr);
	SDL_Surface *screen = nullptr;
	const bool enabled = status == 0;
	if (enabled) {
		guest.init();
		end_when_x_server_goes();
		screen = SDL_GetVideoSurface();
		if (!screen || !(screen->flags & SDL_OPENGL))
			status = fail(options.path + ": nothing to record: the plug-in opened no OpenGL window");
		else if (!writer.start(screen->w, screen->h, options.rate, options.sound ? source.rate() : 0, error))
			status = fail(error);
	}
	const bool started = status == 0;
	if (started)
		guest.playback_start();
	rendering = 1;

	bool made_early = false; // a video of a file cut short, ending with it
	Progress progress(total, options.rate);
	set_swap_hook(read_back, &grab);
	track.rewind();
	for (long k = 0; status == 0 && k < total; k++) {
		if (stop_signal || plugin_stopped || window_closed || writer.failed())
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
		hand_over(guest, vp, spectrum, heard, freq, pcm);
		r.drawing += now_seconds() - drawing;
		writer.submit(grab.drawn, sound.data(), frames);
		r.frames = k + 1;
		progress.frame(r.frames);
		// A file cut short after it was opened: the video ends with its
		// sound, in this frame.
		if (track.ended_early())
			break;
	}
	rendering = 0;
	set_swap_hook(nullptr, nullptr);
	arm_frame_grab(false);
	progress.clear();
	r.drawing -= grab.reading_back;
	r.reading_back = grab.reading_back;

	if (status == 0 && stop_signal) {
		status = fail(std::string("stopped by ") + signal_name(stop_signal) + "; " + options.path + " not written",
		              128 + stop_signal);
	} else if (status == 0 && (plugin_stopped || window_closed)) {
		status = fail(std::string(window_closed ? "the plug-in's window was closed" : "the plug-in switched itself off") +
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
	writer.abandon();
	temp_path[0] = '\0';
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

	if (started)
		guest.playback_stop();
	if (enabled)
		guest.cleanup();
	for (int i = 0; i < 3; i++)
		sigaction(signals[i], &saved[i], nullptr);
	if (report)
		*report = r;
	return status;
}

} // namespace qvl

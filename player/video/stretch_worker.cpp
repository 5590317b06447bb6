// SPDX-License-Identifier: GPL-2.0-or-later
// A worker drawing its stretches of a video, frames into shared memory.
#include "stretch_worker.h"

#include "album.h"
#include "cli.h"
#include "delivery.h"
#include "frame_reader.h"
#include "guest.h"
#include "sdl_interpose.h"
#include "spectrum.h"
#include "stop_signals.h"
#include "track_window.h"
#include "x_server_gone.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <glib.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <vector>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qvl {

namespace {

// The plug-in's window, which shows nothing of the video (its frames are
// kept where they were drawn, never swapped), taken off the screen. The
// first worker's stays, as the one window a video made in one process
// shows, which the user may close to stop it; more would only clutter the
// desktop.
void hide_window(VisPlugin *vp)
{
	using GetWMInfo = int (*)(SDL_SysWMinfo *);
	auto get_info = reinterpret_cast<GetWMInfo>(dlsym(vp->handle, "SDL_GetWMInfo"));
	SDL_SysWMinfo info;
	std::memset(&info, 0, sizeof info);
	SDL_VERSION(&info.version);
	if (!get_info || get_info(&info) <= 0 || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display)
		return;
	if (info.info.x11.lock_func)
		info.info.x11.lock_func();
	XUnmapWindow(info.info.x11.display, info.info.x11.wmwindow ? info.info.x11.wmwindow : info.info.x11.window);
	XSync(info.info.x11.display, False);
	if (info.info.x11.unlock_func)
		info.info.x11.unlock_func();
}

struct Made {
	long number = 0;
	bool drawn = false;
};

class Worker {
public:
	Worker(VisPlugin *vp, Source &source, const VideoOptions &options, const WorkerRole &role)
		: vp_(vp), source_(source), options_(options), role_(role), track_(source), guest_(vp), delivery_(guest_, vp)
	{
	}
	~Worker();
	int run();

private:
	bool start();
	bool frame(long k);
	static bool on_swap(void *worker);
	static void take_all(void *worker);
	void pass_on(bool all);
	int free_slot();
	void wait_for_the_end();
	bool send_frame(long number, int slot, int width, int height);

	VisPlugin *vp_;
	Source &source_;
	const VideoOptions &options_;
	const WorkerRole &role_;
	TrackWindow track_;
	Guest guest_;
	Delivery delivery_;
	FrameReader reader_;
	std::deque<Made> made_;
	std::vector<int> free_;
	unsigned char *slots_ = nullptr;
	size_t slot_bytes_ = 0, mapped_ = 0;
	std::atomic<bool> closed_{false}, disabled_{false};
	bool seen_ = false, swapped_ = false, lost_ = false, started_ = false, enabled_ = false;
	int status_ = 0;
};

Worker::~Worker()
{
	if (slots_)
		munmap(slots_, mapped_);
}

// The plug-in started, its window hidden, and the slots made and sent.
bool Worker::start()
{
	guest_.set_on_close([](void *w) { static_cast<Worker *>(w)->closed_ = true; }, this);
	guest_.set_on_disable([](void *w) { static_cast<Worker *>(w)->disabled_ = true; }, this);
	guest_.keep_context(true);
	enabled_ = true;
	guest_.init();
	end_when_x_server_goes();
	SDL_Surface *screen = SDL_GetVideoSurface();
	if (!screen || !(screen->flags & SDL_OPENGL)) {
		status_ = fail(options_.path + ": nothing to record: the plug-in opened no OpenGL window");
		return false;
	}
	if (role_.index > 0)
		hide_window(vp_);
	const int count = role_.plan.length;
	slot_bytes_ = size_t(screen->w) * size_t(screen->h) * 4;
	mapped_ = slot_bytes_ * size_t(count);
	int memory = memfd_create("qvl-frames", MFD_CLOEXEC);
	void *at = MAP_FAILED;
	if (memory >= 0 && ftruncate(memory, off_t(mapped_)) == 0)
		at = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
	if (at == MAP_FAILED) {
		status_ = fail(std::string("cannot share the frames of the video: ") + g_strerror(errno));
		if (memory >= 0)
			close(memory);
		return false;
	}
	slots_ = static_cast<unsigned char *>(at);
	for (int i = count - 1; i >= 0; i--)
		free_.push_back(i);
	WorkerMessage m;
	m.kind = WorkerMessage::ready;
	m.slot = count;
	m.width = screen->w;
	m.height = screen->h;
	bool sent = send_message(role_.socket, m, memory);
	close(memory);
	if (!sent)
		return false;
	started_ = true;
	guest_.playback_start();
	return true;
}

// A slot for the next frame, waited for as the program copies frames out;
// -1 once the program is gone.
int Worker::free_slot()
{
	while (free_.empty()) {
		SlotBack back;
		ssize_t got = recv(role_.socket, &back, sizeof back, 0);
		if (got < 0 && errno == EINTR) {
			if (stop_signal())
				return -1;
			continue;
		}
		if (got != ssize_t(sizeof back) || back.slot < 0 || back.slot >= role_.plan.length)
			return -1;
		free_.push_back(back.slot);
	}
	int slot = free_.back();
	free_.pop_back();
	return slot;
}

bool Worker::send_frame(long number, int slot, int width, int height)
{
	WorkerMessage m;
	m.kind = WorkerMessage::frame;
	m.slot = slot;
	m.number = number;
	m.width = width;
	m.height = height;
	return send_message(role_.socket, m);
}

// The frames made, in order, to the program: with `all` those drawn too
// (the plug-in's context current), else only up to the first drawn one.
void Worker::pass_on(bool all)
{
	while (!lost_ && !made_.empty() && (all || !made_.front().drawn)) {
		Made m = made_.front();
		made_.pop_front();
		int width = 0, height = 0;
		if (m.drawn && reader_.pending(width, height)) {
			if (size_t(width) * size_t(height) * 4 > slot_bytes_) {
				status_ = fail("the plug-in's window grew while the video was drawn in several processes; "
				               "draw it in one (--jobs 1)");
				lost_ = true;
				return;
			}
			int slot = free_slot();
			if (slot < 0 || !reader_.take(slots_ + size_t(slot) * slot_bytes_) ||
			    !send_frame(m.number, slot, width, height))
				lost_ = true;
		} else if (!send_frame(m.number, -1, 0, 0)) {
			lost_ = true;
		}
	}
}

bool Worker::on_swap(void *worker)
{
	Worker &w = *static_cast<Worker *>(worker);
	// Unseen, nothing was drawn, and nothing is shown.
	if (!w.seen_)
		return true;
	SDL_Surface *screen = SDL_GetVideoSurface();
	if (!screen || !(screen->flags & SDL_OPENGL))
		return false;
	w.pass_on(true);
	if (w.swapped_)
		w.reader_.drop_newest();
	bool taken = w.reader_.start(screen->w, screen->h);
	w.swapped_ = true;
	return taken;
}

void Worker::take_all(void *worker)
{
	static_cast<Worker *>(worker)->pass_on(true);
}

// Delivery k, drawn when it is in one of this worker's stretches.
bool Worker::frame(long k)
{
	if (stop_signal() || closed_ || disabled_ || lost_)
		return false;
	const int64_t rate = options_.rate, sample_rate = source_.rate();
	float heard[2 * Spectrum::frames];
	track_.before(k * sample_rate / rate, heard);
	const bool seen = role_.plan.worker_of(k) == role_.index;
	if (seen != seen_)
		guest_.set_unseen(!seen);
	seen_ = seen;
	swapped_ = false;
	delivery_.hand_over(heard);
	if (seen) {
		made_.push_back({k, swapped_});
		pass_on(false);
		// The stretch's last frame, read now: the next drawn frames are a
		// stretch away.
		if (role_.plan.last_of_stretch(k))
			guest_.with_context(take_all, this);
	}
	return !lost_;
}

void Worker::wait_for_the_end()
{
	SlotBack back;
	ssize_t got;
	do
		got = recv(role_.socket, &back, sizeof back, 0);
	while (got > 0 || (got < 0 && errno == EINTR && !stop_signal()));
}

int Worker::run()
{
	// Nothing is left to draw for once the program is gone. (Its thread
	// that started this one is its main thread, which lives as long.)
	prctl(PR_SET_PDEATHSIG, SIGKILL);
	if (getppid() != role_.parent)
		return 1;
	if (Album *album = dynamic_cast<Album *>(&source_))
		album->measure();
	if (start()) {
		hand_stop_signals_to(nullptr, nullptr);
		set_swap_hook(on_swap, this);
		track_.rewind();
		const long last = role_.plan.last_of(role_.index);
		long k = 0;
		while (k <= last && frame(k))
			k++;
		// Its frames stay in the slots till the program has copied them,
		// which it says by closing the socket; a worker gone before would
		// turn the messages it did not read into an error there.
		if (k > last)
			wait_for_the_end();
		set_swap_hook(nullptr, nullptr);
	}
	const int signal = stop_signal();
	release_stop_signals();
	if (signal)
		status_ = 128 + signal;
	else if (closed_ || disabled_)
		status_ = fail(std::string(closed_ ? "the plug-in's window was closed" : "the plug-in switched itself off") +
		               "; " + options_.path + " not written");
	else if (lost_ && status_ == 0)
		status_ = 1;
	if (started_) {
		guest_.set_unseen(false);
		guest_.with_context([](void *reader) { static_cast<FrameReader *>(reader)->release(); }, &reader_);
		guest_.playback_stop();
	}
	if (enabled_)
		guest_.cleanup();
	return status_;
}

} // namespace

int run_stretch_worker(VisPlugin *vp, Source &source, const VideoOptions &options, const WorkerRole &role)
{
	Worker worker(vp, source, options, role);
	return worker.run();
}

} // namespace qvl

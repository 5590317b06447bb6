// SPDX-License-Identifier: GPL-2.0-or-later
// What the player costs. The spectrum work per delivery against the audio
// time it covers (a real-time factor); and the whole player on its demo at
// 60 deliveries a second against the bare delivery loop at the same rate,
// both as CPU seconds per second of this process (the software renderer's
// threads included), and paused, when nothing should run at all. And how
// closely a frame follows the sound: from a click heard to the end of the
// first frame that shows it, against what the grid's wait and the frame's
// own time alone would make it. And quitting with sound in a track's first
// second: the time to close the server's own stream against SDL's device,
// on a private PulseAudio server.
//
// Needs an X display. Runs about 50 seconds.
#include "audio_device.h"
#include "control_window.h"
#include "player.h"
#include "ratio_reporter.h"
#include "sound_server.h"
#include "spectrum.h"
#include "vis_host.h"

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int rate = 60;
constexpr double run_seconds = 10, paused_seconds = 5;
VisPlugin *vp;

double cpu_seconds()
{
	rusage u;
	getrusage(RUSAGE_SELF, &u);
	return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
	       static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Allocations: counted by the program's own malloc family below, when no
// sanitizer brings its own.
#if !defined(__SANITIZE_ADDRESS__)
unsigned long allocations;
#define QVL_COUNT_ALLOCATIONS 1
#endif

void BM_Spectrum(benchmark::State &state)
{
	qvl::Spectrum spectrum;
	std::vector<float> in(2 * qvl::Spectrum::frames);
	for (size_t i = 0; i < in.size(); i++)
		in[i] = float(std::sin(0.05 * double(i)) * 0.5);
	int16_t out[2][qvl::Spectrum::bins];
	for (auto _ : state) {
		spectrum.compute(in.data(), 2, out);
		benchmark::DoNotOptimize(out);
	}
}

// CPU ticks so far of each thread of this process, by thread name.
std::map<std::string, long> thread_ticks()
{
	std::map<std::string, long> ticks;
	GDir *dir = g_dir_open("/proc/self/task", 0, nullptr);
	if (!dir)
		return ticks;
	while (const char *tid = g_dir_read_name(dir)) {
		std::string base = std::string("/proc/self/task/") + tid;
		gchar *stat = nullptr, *comm = nullptr;
		if (g_file_get_contents((base + "/stat").c_str(), &stat, nullptr, nullptr) &&
		    g_file_get_contents((base + "/comm").c_str(), &comm, nullptr, nullptr)) {
			// Fields 14 and 15, user and system time, follow the
			// parenthesised name, which may itself hold blanks.
			const char *after = std::strrchr(stat, ')');
			long utime = 0, stime = 0;
			if (after && std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld",
			                         &utime, &stime) == 2)
				ticks[g_strstrip(comm) + std::string(" ") + tid] += utime + stime;
		}
		g_free(stat);
		g_free(comm);
	}
	g_dir_close(dir);
	return ticks;
}

// Runs GTK's main loop for `seconds`; CPU seconds per second.
double cpu_while_running(double seconds)
{
	double cpu = cpu_seconds();
	g_timeout_add(guint(seconds * 1000), +[](gpointer) -> gboolean {
		gtk_main_quit();
		return G_SOURCE_REMOVE;
	}, nullptr);
	gtk_main();
	return (cpu_seconds() - cpu) / seconds;
}

// The bare delivery loop: the spectra the player would hand over for the
// same stretch of the demo, computed beforehand, handed over at the same
// rate from the same main loop, nothing else. The same spectra make the
// same landscape, so the frames cost the same in both runs.
void BM_BareDeliveryLoop(benchmark::State &state)
{
	static std::vector<std::array<int16_t, 512>> spectra;
	static size_t next;
	static long delivered;
	{
		auto demo = qvl::make_demo_source();
		const long frames = long((run_seconds + 3) * demo->rate());
		std::vector<float> sound(size_t(frames) * 2);
		demo->read(sound.data(), frames);
		qvl::Spectrum spectrum;
		int16_t freq[2][256];
		for (long end = qvl::Spectrum::frames; end <= frames; end += demo->rate() / rate) {
			spectrum.compute(&sound[size_t(end - qvl::Spectrum::frames) * 2], 2, freq);
			std::array<int16_t, 512> s;
			std::copy(&freq[0][0], &freq[0][0] + 512, s.begin());
			spectra.push_back(s);
		}
	}
	for (auto _ : state) {
		vp->init();
		guint ticks = g_timeout_add(1000 / rate, +[](gpointer) -> gboolean {
			auto *freq = reinterpret_cast<int16_t(*)[256]>(spectra[next++ % spectra.size()].data());
			vp->render_freq(freq);
			delivered++;
			return G_SOURCE_CONTINUE;
		}, nullptr);
		cpu_while_running(1); // past start-up
		long before = delivered;
		state.counters["cpu_per_second"] = cpu_while_running(run_seconds);
		state.counters["deliveries_per_second"] = double(delivered - before) / run_seconds;
		g_source_remove(ticks);
		vp->cleanup();
	}
}

void BM_Player(benchmark::State &state)
{
	for (auto _ : state) {
		qvl::Playback playback(qvl::make_demo_source());
		qvl::PlayerOptions options;
		options.rate = rate;
		qvl::Player player(vp, playback, options);
		GtkWidget *window = qvl::create_control_window(player);
		gtk_widget_show_all(window);
		player.set_enabled(true);
		player.play();
		cpu_while_running(1); // past start-up
#ifdef QVL_COUNT_ALLOCATIONS
		unsigned long before = allocations;
#endif
		long delivered = player.deliveries();
		state.counters["cpu_per_second"] = cpu_while_running(run_seconds);
		state.counters["deliveries_per_second"] = double(player.deliveries() - delivered) / run_seconds;
#ifdef QVL_COUNT_ALLOCATIONS
		state.counters["allocations_per_delivery"] =
			double(allocations - before) / double(player.deliveries() - delivered);
#endif
		player.pause();
		auto before_pause = thread_ticks();
		state.counters["paused_cpu_per_second"] = cpu_while_running(paused_seconds);
		// Which threads still run while nothing is delivered.
		for (const auto &[thread, ticks] : thread_ticks()) {
			double share = double(ticks - before_pause[thread]) / double(sysconf(_SC_CLK_TCK)) / paused_seconds;
			if (share > 0.0005)
				std::fprintf(stderr, "paused: thread %s uses %.4f of a core\n", thread.c_str(), share);
		}
		player.set_enabled(false);
		player.on_change = nullptr;
		gtk_widget_destroy(window);
	}
}

// Silence with a click (10 ms of 2 kHz) every 10,007 frames (227 ms), a
// spacing that falls at every phase of the deliveries' grid in turn.
class Clicks : public qvl::Source {
public:
	static constexpr int rate_hz = 44100, every = 10007, click = rate_hz / 100;
	int rate() const override { return rate_hz; }
	int64_t length() const override { return int64_t(run_seconds + 3) * rate_hz; }
	const std::string &title() const override { return title_; }
	long read(float *stereo, long frames) override
	{
		long n = long(std::min<int64_t>(frames, length() - next_));
		for (long i = 0; i < n; i++, next_++) {
			float x = next_ % every < click ? float(0.5 * std::sin(2 * M_PI * 2000.0 * double(next_) / rate_hz)) : 0;
			stereo[2 * i] = stereo[2 * i + 1] = x;
		}
		return n;
	}
	void rewind() override { next_ = 0; }

private:
	int64_t next_ = 0;
	std::string title_ = "clicks";
};

// The plug-in's render, wrapped to time each frame and to see the clicks.
struct LagProbe {
	void (*render)(gint16[2][256]) = nullptr;
	int64_t played = 0;     // the moment play was pressed
	bool in_click = false;
	double frames = 0, frame_us = 0, clicks = 0, lag_us = 0, max_lag_us = 0;
} probe;

void timed_render(gint16 freq[2][256])
{
	int64_t start = g_get_monotonic_time();
	bool click = std::any_of(&freq[0][0], &freq[0][0] + 512, [](gint16 v) { return v != 0; });
	probe.render(freq);
	int64_t end = g_get_monotonic_time();
	probe.frames++;
	probe.frame_us += double(end - start);
	if (click && !probe.in_click) {
		// The click this frame shows is the last one begun before the
		// delivery.
		int64_t heard = (start - probe.played) * Clicks::rate_hz / 1000000;
		double lag = double(heard % Clicks::every) * 1e6 / Clicks::rate_hz + double(end - start);
		probe.clicks++;
		probe.lag_us += lag;
		probe.max_lag_us = std::max(probe.max_lag_us, lag);
	}
	probe.in_click = click;
}

void BM_FrameLag(benchmark::State &state)
{
	for (auto _ : state) {
		qvl::Playback playback(std::make_unique<Clicks>());
		qvl::PlayerOptions options;
		options.rate = rate;
		probe = LagProbe{};
		probe.render = vp->render_freq;
		vp->render_freq = timed_render;
		qvl::Player player(vp, playback, options);
		player.set_enabled(true);
		probe.played = g_get_monotonic_time();
		player.play();
		cpu_while_running(run_seconds);
		player.set_enabled(false);
		vp->render_freq = probe.render;
		state.counters["clicks"] = probe.clicks;
		state.counters["lag_ms"] = probe.lag_us / probe.clicks / 1000;
		state.counters["max_lag_ms"] = probe.max_lag_us / 1000;
		state.counters["frame_ms"] = probe.frame_us / probe.frames / 1000;
	}
}

// A sound server of the benchmark's own (PipeWire's or PulseAudio's, as
// the machine has) with one null sink, for as long as the benchmark runs;
// its clients, this process's, find it through the environment.
std::unique_ptr<qvltest::SoundServer> sound_server;

bool start_sound_server(const std::string &dir)
{
	auto server = std::make_unique<qvltest::SoundServer>(dir + "/sound");
	if (!server->start() || !server->load("module-null-sink sink_name=bench"))
		return false;
	for (const auto &e : server->env())
		if (e.second)
			setenv(e.first.c_str(), e.second->c_str(), 1);
		else
			unsetenv(e.first.c_str());
	sound_server = std::move(server);
	return true;
}

// Half a second into the demo with sound, the track stopped and the device
// closed, as a quit does: 0 through the server's own stream, 1 through
// SDL's device.
void BM_QuitWithSound(benchmark::State &state)
{
	if (!sound_server) {
		state.SkipWithError("no sound server");
		return;
	}
	double closing_ms = 0;
	for (auto _ : state) {
		qvl::Playback playback(qvl::make_demo_source());
		std::string error;
		if (!playback.open_audio(state.range(0) == 0 ? qvl::make_pulse_audio() : qvl::make_sdl_audio(), error)) {
			state.SkipWithError(error.c_str());
			return;
		}
		playback.play();
		g_usleep(500000);
		gint64 start = g_get_monotonic_time();
		playback.stop();
		playback.close_audio();
		closing_ms += double(g_get_monotonic_time() - start) / 1000;
	}
	state.counters["close_ms"] = benchmark::Counter(closing_ms, benchmark::Counter::kAvgIterations);
}

// Each figure against its baseline of the same run.
void print_ratios(const qvlbench::RatioReporter &r)
{
	const std::string player = "BM_Player/iterations:1", bare = "BM_BareDeliveryLoop/iterations:1";
	// Per delivery, since GLib's millisecond timer of the bare loop
	// runs at 62.5 a second where the player keeps 60.
	double player_cpu = r.counter(player, "cpu_per_second") / r.counter(player, "deliveries_per_second");
	double bare_cpu = r.counter(bare, "cpu_per_second") / r.counter(bare, "deliveries_per_second");
	if (bare_cpu > 0)
		std::printf("player / bare delivery loop, CPU per delivery = %.3f\n", player_cpu / bare_cpu);
	// The 512 frames of one delivery last 11.6 ms at 44.1 kHz.
	double spectrum_seconds = r.cpu_seconds("BM_Spectrum");
	if (spectrum_seconds > 0)
		std::printf("spectrum work / the audio time it covers = %.5f\n",
		            spectrum_seconds / (qvl::Spectrum::frames / 44100.0));
	std::printf("paused: %.4f of a core\n", r.counter(player, "paused_cpu_per_second"));
	// A click waits for the next point of the grid (half a period on
	// the mean) and then for its frame to be drawn.
	const std::string lag = "BM_FrameLag/iterations:1";
	double expected_ms = 500.0 / rate + r.counter(lag, "frame_ms");
	if (expected_ms > 0)
		std::printf("click to its frame / (half a period + a frame) = %.3f\n", r.counter(lag, "lag_ms") / expected_ms);
	double server_ms = r.counter("BM_QuitWithSound/0/iterations:5", "close_ms");
	double sdl_ms = r.counter("BM_QuitWithSound/1/iterations:5", "close_ms");
	if (sdl_ms > 0)
		std::printf("quit in a track's first second, closing: server's stream / SDL's device = %.3f\n",
		            server_ms / sdl_ms);
}

} // namespace

#ifdef QVL_COUNT_ALLOCATIONS
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void *malloc(size_t n)
{
	__atomic_add_fetch(&allocations, 1, __ATOMIC_RELAXED);
	return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t m)
{
	__atomic_add_fetch(&allocations, 1, __ATOMIC_RELAXED);
	return __libc_calloc(n, m);
}
extern "C" void *realloc(void *p, size_t n)
{
	__atomic_add_fetch(&allocations, 1, __ATOMIC_RELAXED);
	return __libc_realloc(p, n);
}
#endif

BENCHMARK(BM_Spectrum);
BENCHMARK(BM_BareDeliveryLoop)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Player)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_FrameLag)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_QuitWithSound)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	// Settings of its own, not the user's.
	gchar *home = g_dir_make_tmp("qvl-bench-XXXXXX", nullptr);
	setenv("HOME", home, 1);
	if (!gtk_init_check(nullptr, nullptr)) {
		std::fprintf(stderr, "player_bench: no display\n");
		return 1;
	}
	std::string path = std::string(QVL_BUILD_LIB) + "/libqvl.so", error;
	vp = qvl::load_vis_plugin(path, 0, nullptr, error);
	if (!vp) {
		std::fprintf(stderr, "player_bench: %s\n", error.c_str());
		return 1;
	}
	if (!start_sound_server(home))
		std::fprintf(stderr, "player_bench: no sound server; no figure for quitting with sound\n");
	qvlbench::RatioReporter reporter(print_ratios);
	benchmark::RunSpecifiedBenchmarks(&reporter);
	sound_server.reset();
	g_free(home);
	return 0;
}

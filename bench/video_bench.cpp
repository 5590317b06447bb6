// SPDX-License-Identifier: GPL-2.0-or-later
// What making a video costs. A 60 s track rendered to .mp4 at 60 frames a
// second at 640x480, against the player drawing as many frames as it can
// (--no-audio --rate 1000 --frames 3600) on the same track: reading back,
// conversion and encoding run beside the drawing, so the video should take
// little longer than the frames alone. Then the same video at 1280x720 and
// 1920x1080 (--video-size), against the track's length and the 640x480
// video, with where the time goes at each size. All are the player's own
// code, in this process, with the plug-in loaded as the player loads it.
//
// Needs an X display. Runs about four minutes on Mesa's software renderer.
#include "control_window.h"
#include "offline_render.h"
#include "player.h"
#include "ratio_reporter.h"
#include "video_size.h"
#include "vis_host.h"

#include <benchmark/benchmark.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <sndfile.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int rate = 60;
constexpr double track_seconds = 60;
VisPlugin *vp;
std::string track, video;

double now_seconds()
{
	using namespace std::chrono;
	return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The first minute of the demo, as a file: both runs decode the same.
bool write_track(const std::string &path)
{
	auto demo = qvl::make_demo_source();
	const long frames = long(track_seconds * demo->rate());
	std::vector<float> sound(size_t(frames) * 2);
	demo->read(sound.data(), frames);
	SF_INFO info = {};
	info.samplerate = demo->rate();
	info.channels = 2;
	info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
	SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
	if (!f)
		return false;
	bool ok = sf_writef_float(f, sound.data(), frames) == frames;
	return sf_close(f) == 0 && ok;
}

void BM_BareFrames(benchmark::State &state)
{
	for (auto _ : state) {
		std::string error;
		qvl::Playback playback(qvl::open_file_source(track, error));
		qvl::PlayerOptions options;
		options.rate = 1000;
		options.frames = long(track_seconds * rate);
		qvl::Player player(vp, playback, options);
		GtkWidget *window = qvl::create_control_window(player);
		gtk_widget_show_all(window);
		double start = now_seconds();
		player.set_enabled(true);
		player.play();
		gtk_main(); // until the frames are drawn
		state.counters["seconds"] = now_seconds() - start;
		state.counters["frames"] = double(player.deliveries());
		player.on_change = nullptr;
		gtk_widget_destroy(window);
	}
}

// At state.range(0) x state.range(1).
void BM_Video(benchmark::State &state)
{
	qvl::set_video_size({int(state.range(0)), int(state.range(1))});
	for (auto _ : state) {
		std::string error;
		auto source = qvl::open_file_source(track, error);
		qvl::VideoOptions options;
		options.path = video;
		options.input = track;
		options.rate = rate;
		qvl::VideoReport report;
		if (qvl::render_video(vp, *source, options, &report) != 0) {
			state.SkipWithError("the video failed");
			break;
		}
		state.counters["seconds"] = report.seconds;
		state.counters["frames"] = double(report.frames);
		state.counters["drawing"] = report.drawing;
		state.counters["reading_back"] = report.reading_back;
		state.counters["waiting"] = report.waiting;
		state.counters["conversion"] = report.writer.conversion;
		state.counters["encoding"] = report.writer.encoding;
	}
	qvl::set_video_size({});
}

std::string video_run(const char *size)
{
	return std::string("BM_Video/") + size + "/iterations:1/real_time";
}

// Each figure against its baseline of the same run.
void print_ratios(const qvlbench::RatioReporter &r)
{
	const std::string v = video_run("640/480"), bare = "BM_BareFrames/iterations:1/real_time";
	double video_seconds = r.counter(v, "seconds"), bare_seconds = r.counter(bare, "seconds");
	if (video_seconds > 0 && bare_seconds > 0) {
		std::printf("video / bare frames, wall time = %.3f (goal: at most 1.25)\n", video_seconds / bare_seconds);
		std::printf("video / track length = %.3f (goal: at most 0.5)\n", video_seconds / track_seconds);
	}
	for (const char *size : {"640/480", "1280/720", "1920/1080"}) {
		const std::string run = video_run(size);
		double seconds = r.counter(run, "seconds"), frames = r.counter(run, "frames");
		if (seconds <= 0 || frames <= 0)
			continue;
		if (run != v && video_seconds > 0)
			std::printf("%s video / track length = %.3f, / the 640x480 video = %.3f\n", size,
			            seconds / track_seconds, seconds / video_seconds);
		std::printf("%s busy per stage, share of the video's wall time: drawing %.2f, reading back %.2f, "
		            "conversion %.2f, encoding %.2f; drawing held back by a full queue %.2f; "
		            "ms a frame: drawing %.2f, reading back %.2f, conversion %.2f, encoding %.2f\n",
		            size, r.counter(run, "drawing") / seconds, r.counter(run, "reading_back") / seconds,
		            r.counter(run, "conversion") / seconds, r.counter(run, "encoding") / seconds,
		            r.counter(run, "waiting") / seconds, 1000 * r.counter(run, "drawing") / frames,
		            1000 * r.counter(run, "reading_back") / frames, 1000 * r.counter(run, "conversion") / frames,
		            1000 * r.counter(run, "encoding") / frames);
	}
}

} // namespace

BENCHMARK(BM_BareFrames)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Video)
	->Args({640, 480})
	->Args({1280, 720})
	->Args({1920, 1080})
	->Iterations(1)
	->Unit(benchmark::kSecond)
	->UseRealTime();

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	// Settings of its own, not the user's.
	gchar *home = g_dir_make_tmp("qvl-bench-XXXXXX", nullptr);
	setenv("HOME", home, 1);
	track = std::string(home) + "/track.wav";
	video = std::string(home) + "/track.mp4";
	if (!gtk_init_check(nullptr, nullptr)) {
		std::fprintf(stderr, "video_bench: no display\n");
		return 1;
	}
	std::string path = std::string(QVL_BUILD_LIB) + "/libqvl.so", error;
	vp = qvl::load_vis_plugin(path, 0, nullptr, error);
	if (!vp || !write_track(track)) {
		std::fprintf(stderr, "video_bench: %s\n", vp ? "cannot write the track" : error.c_str());
		return 1;
	}
	qvlbench::RatioReporter reporter(print_ratios);
	benchmark::RunSpecifiedBenchmarks(&reporter);
	qvl::unload_vis_plugin(vp);
	g_unlink(track.c_str());
	g_unlink(video.c_str());
	g_rmdir(home);
	g_free(home);
	return 0;
}

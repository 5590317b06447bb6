// SPDX-License-Identifier: GPL-2.0-or-later
// What a video costs against its limit. The export (qvl-player --video, as
// the user runs it: the demo's first 20 s at 60 frames a second) at 640x480,
// 1280x720 and 1920x1080, in .mp4 and .webm, against the bare re-encode of
// its own output: the file decoded and its pictures encoded again by the
// same encoder with the same settings (encoder_settings.h), into the same
// container, which is what making the video would cost if the drawing and
// the read-back were free. The export's peak memory: the player's own,
// from the kernel, and that of the player and the processes it starts to
// draw (--jobs) together, their proportional set sizes (a page shared by n
// processes counted 1/n in each) summed every 20 ms. And a one-frame run with --screenshot against the same
// run without it.
//
// Needs an X display and the built qvl-player. The ratios are what to
// compare across machines and loads; each export and its re-encode run
// one after the other.
#include "encoder_settings.h"
#include "ratio_reporter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <benchmark/benchmark.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int rate = 60;
constexpr double track_seconds = 20;
std::string dir;

// The proportional set size of `pid` and of the processes it started, in
// kB: every page counted once, a page shared by n processes 1/n in each.
long tree_pss_kb(pid_t pid)
{
	std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
	long kb = 0;
	for (std::string line; std::getline(rollup, line);)
		if (line.compare(0, 4, "Pss:") == 0)
			kb = std::atol(line.c_str() + 4);
	std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
	for (pid_t child; children >> child;)
		kb += tree_pss_kb(child);
	return kb;
}

// qvl-player with `args`, its output dropped; false unless it ended with 0.
// Its own peak memory in MB, and that of the processes it started and it
// together.
bool run_player(const std::vector<std::string> &args, double &peak_mb, double *tree_mb = nullptr)
{
	pid_t pid = fork();
	if (pid == 0) {
		std::vector<char *> argv{const_cast<char *>(QVL_PLAYER)};
		for (const std::string &a : args)
			argv.push_back(const_cast<char *>(a.c_str()));
		argv.push_back(nullptr);
		std::freopen("/dev/null", "w", stderr);
		execv(QVL_PLAYER, argv.data());
		_exit(127);
	}
	std::atomic<bool> ended{false};
	long tree_peak = 0;
	std::thread watch([&] {
		while (pid > 0 && !ended) {
			tree_peak = std::max(tree_peak, tree_pss_kb(pid));
			usleep(20000);
		}
	});
	int status = 0;
	struct rusage usage = {};
	bool waited = pid > 0 && wait4(pid, &status, 0, &usage) == pid;
	ended = true;
	watch.join();
	if (!waited)
		return false;
	peak_mb = double(usage.ru_maxrss) / 1024;
	if (tree_mb)
		*tree_mb = double(tree_peak) / 1024;
	return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const char *extension(int container)
{
	return container == 0 ? ".mp4" : ".webm";
}

std::string video_path(int container, int width, int height)
{
	return dir + "/export-" + std::to_string(width) + "x" + std::to_string(height) + extension(container);
}

// Container 0 is .mp4, 1 .webm. `jobs` 0: as the player chooses.
void BM_Export(benchmark::State &state, int container, int width, int height, int jobs)
{
	for (auto _ : state) {
		double peak = 0, tree = 0;
		std::vector<std::string> args{"--video", video_path(container, width, height), "--video-size",
		                              std::to_string(width) + "x" + std::to_string(height), "--rate",
		                              std::to_string(rate), "--frames", std::to_string(long(track_seconds * rate)),
		                              "--force"};
		if (jobs)
			args.insert(args.end(), {"--jobs", std::to_string(jobs)});
		if (!run_player(args, peak, &tree)) {
			state.SkipWithError("the export failed");
			break;
		}
		state.counters["peak_MB"] = peak;
		state.counters["all_MB"] = tree;
	}
}

// Decoded and encoded again, the pictures only (the sound is a few
// percent of the encoding), as fast as the libraries go: the decoder on
// its own threads, the encoder on those its settings give it.
struct Reencode {
	AVFormatContext *in = nullptr, *out = nullptr;
	AVCodecContext *decoder = nullptr, *encoder = nullptr;
	AVPacket *packet = av_packet_alloc(), *encoded = av_packet_alloc();
	AVFrame *frame = av_frame_alloc();
	AVStream *stream = nullptr;
	int index = -1;
	int64_t pts = 0;
	std::string error;

	~Reencode()
	{
		avcodec_free_context(&decoder);
		avcodec_free_context(&encoder);
		if (out && out->pb)
			avio_closep(&out->pb);
		avformat_free_context(out);
		avformat_close_input(&in);
		av_packet_free(&packet);
		av_packet_free(&encoded);
		av_frame_free(&frame);
	}

	bool open(const std::string &from, const std::string &to, const char *codec)
	{
		if (avformat_open_input(&in, from.c_str(), nullptr, nullptr) < 0 || avformat_find_stream_info(in, nullptr) < 0)
			return false;
		const AVCodec *dec = nullptr;
		index = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, &dec, 0);
		if (index < 0 || !(decoder = avcodec_alloc_context3(dec)) ||
		    avcodec_parameters_to_context(decoder, in->streams[index]->codecpar) < 0)
			return false;
		decoder->thread_count = 0;
		if (avcodec_open2(decoder, dec, nullptr) < 0 ||
		    avformat_alloc_output_context2(&out, nullptr, nullptr, to.c_str()) < 0)
			return false;
		encoder = qvl::open_video_encoder(codec, decoder->width, decoder->height, rate,
		                                  out->oformat->flags & AVFMT_GLOBALHEADER, error);
		if (!encoder || !(stream = avformat_new_stream(out, nullptr)) ||
		    avcodec_parameters_from_context(stream->codecpar, encoder) < 0)
			return false;
		stream->time_base = encoder->time_base;
		return avio_open(&out->pb, to.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0;
	}

	bool encode(AVFrame *f)
	{
		if (f)
			f->pts = pts++;
		int ret = avcodec_send_frame(encoder, f);
		while (ret >= 0 && (ret = avcodec_receive_packet(encoder, encoded)) >= 0) {
			av_packet_rescale_ts(encoded, encoder->time_base, stream->time_base);
			encoded->stream_index = stream->index;
			if (av_interleaved_write_frame(out, encoded) < 0)
				return false;
		}
		return ret == AVERROR(EAGAIN) || ret == AVERROR_EOF;
	}

	bool decode(AVPacket *p)
	{
		int ret = avcodec_send_packet(decoder, p);
		while (ret >= 0 && (ret = avcodec_receive_frame(decoder, frame)) >= 0) {
			frame->pict_type = AV_PICTURE_TYPE_NONE;
			bool ok = encode(frame);
			av_frame_unref(frame);
			if (!ok)
				return false;
		}
		return ret == AVERROR(EAGAIN) || ret == AVERROR_EOF;
	}

	bool run()
	{
		while (av_read_frame(in, packet) >= 0) {
			bool ok = packet->stream_index != index || decode(packet);
			av_packet_unref(packet);
			if (!ok)
				return false;
		}
		return decode(nullptr) && encode(nullptr) && av_write_trailer(out) >= 0;
	}
};

void BM_Reencode(benchmark::State &state, int container, int width, int height)
{
	const std::string from = video_path(container, width, height), to = dir + "/again" + extension(container);
	for (auto _ : state) {
		state.PauseTiming();
		Reencode r;
		bool opened = r.open(from, to, container == 0 ? "libx264" : "libvpx-vp9");
		state.ResumeTiming();
		if (!opened || !r.run()) {
			state.SkipWithError(("the re-encode failed " + r.error).c_str());
			break;
		}
		state.counters["frames"] = double(r.pts);
	}
}

// A one-frame run at 640x480, with the picture saved or not.
void BM_OneFrame(benchmark::State &state)
{
	const bool picture = state.range(0) != 0;
	const std::string shot = dir + "/shot.png";
	for (auto _ : state) {
		std::vector<std::string> args{"--no-audio", "--frames", "1"};
		if (picture)
			args.insert(args.end(), {"--screenshot", shot, "--force"});
		double peak = 0;
		if (!run_player(args, peak)) {
			state.SkipWithError("the run failed");
			break;
		}
	}
}

const char *const sizes[] = {"640x480", "1280x720", "1920x1080"};

std::string name(const char *bm, int container, const char *size)
{
	return std::string(bm) + "/" + (extension(container) + 1) + "/" + size + "/iterations:1/real_time";
}

void print_ratios(const qvlbench::RatioReporter &r)
{
	for (int container = 0; container < 2; container++)
		for (const char *size : sizes) {
			const std::string e = name("BM_Export", container, size), b = name("BM_Reencode", container, size);
			double exported = r.real_seconds(e), limit = r.real_seconds(b);
			if (exported > 0 && limit > 0)
				std::printf("%s %s: export / re-encode = %.2f (goal at 640x480 and 1920x1080: at most 1.25), "
				            "export / track length = %.2f, peak memory %.0f MB (with its workers %.0f MB)\n",
				            extension(container) + 1, size, exported / limit, exported / track_seconds,
				            r.counter(e, "peak_MB"), r.counter(e, "all_MB"));
			const std::string one = name("BM_ExportInOneProcess", container, size);
			double alone = r.real_seconds(one);
			if (alone > 0 && limit > 0)
				std::printf("%s %s drawn in one process (--jobs 1): export / re-encode = %.2f, peak memory %.0f MB\n",
				            extension(container) + 1, size, alone / limit, r.counter(one, "all_MB"));
		}
	double webm = r.real_seconds(name("BM_Export", 1, "1280x720")), mp4 = r.real_seconds(name("BM_Export", 0, "1280x720"));
	if (webm > 0 && mp4 > 0)
		std::printf("webm / mp4 export at 1280x720 = %.2f (goal: at most 1.15)\n", webm / mp4);
	double with = r.real_seconds("BM_OneFrame/1/iterations:1/repeats:15/real_time_median"),
	       without = r.real_seconds("BM_OneFrame/0/iterations:1/repeats:15/real_time_median");
	if (with > 0 && without > 0)
		std::printf("one frame with --screenshot / without = %.3f: %.0f ms added (goal: at most 30 ms)\n",
		            with / without, 1000 * (with - without));
}

// Each export and its re-encode one after the other, so that both see
// the same load.
void register_exports()
{
	for (int container : {0, 1})
		for (const char *size : sizes) {
			int width = std::atoi(size), height = std::atoi(std::strchr(size, 'x') + 1);
			const std::string at = std::string("/") + (extension(container) + 1) + "/" + size;
			benchmark::RegisterBenchmark(("BM_Export" + at).c_str(), BM_Export, container, width, height, 0)
				->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
			// Where the player draws in several processes, the same in one.
			if (width * height <= 1280 * 720)
				benchmark::RegisterBenchmark(("BM_ExportInOneProcess" + at).c_str(), BM_Export, container, width,
				                             height, 1)
					->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
			benchmark::RegisterBenchmark(("BM_Reencode" + at).c_str(), BM_Reencode, container, width, height)
				->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
		}
}

// What the runs left in the benchmark's folder, and the folder.
void remove_folder(const char *path)
{
	if (GDir *d = g_dir_open(path, 0, nullptr)) {
		while (const char *entry = g_dir_read_name(d)) {
			gchar *file = g_build_filename(path, entry, nullptr);
			g_unlink(file);
			g_free(file);
		}
		g_dir_close(d);
	}
	g_rmdir(path);
}

} // namespace

BENCHMARK(BM_OneFrame)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(15)->ReportAggregatesOnly(true)
	->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	av_log_set_level(AV_LOG_ERROR);
	// Settings of its own, not the user's.
	gchar *home = g_dir_make_tmp("qvl-bench-XXXXXX", nullptr);
	setenv("HOME", home, 1);
	dir = home;
	std::printf("%d cores for the encoders\n", qvl::usable_cores());
	register_exports();
	qvlbench::RatioReporter reporter(print_ratios);
	benchmark::RunSpecifiedBenchmarks(&reporter);
	remove_folder(home);
	g_free(home);
	return 0;
}

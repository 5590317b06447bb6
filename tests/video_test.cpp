// qvl-player --video as a user runs it, the files read back with FFmpeg's
// libraries: their streams, their length in frames and in sound, whether
// picture and sound are in step, how close a frame is to what a live run
// shows, and that nothing is left behind when a video cannot be made.
#include "support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

// Last: its macros (None, Status) would rewrite names in the headers above.
#include <X11/Xlib.h>

namespace {

const std::string player = QVL_PLAYER;

// The marked track: 3 s of silence at 44.1 kHz with loud 1 kHz bursts, each
// starting halfway between two frames' times, so that which frame an onset
// belongs to is never a matter of rounding.
constexpr int rate = 60, sample_rate = 44100;
constexpr double seconds = 3;
constexpr double first_burst = 0.5 + 0.5 / rate, first_burst_end = 1.0;
// The second lasts to the end: the 58 rows of a frame late in the track
// all hold the same tone, so a live run's exact moments do not matter.
constexpr double second_burst = 1.5 + 0.5 / rate;

// With `longer`, the second burst goes on for 7 s more: a live run, which
// may fall behind on a loaded machine, still hears it at the compared
// frame.
std::string marked_track(bool longer = false)
{
	std::string path = qvltest::temp_dir() + (longer ? "/marked-long.wav" : "/marked.wav");
	if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS))
		return path;
	SF_INFO info = {};
	info.samplerate = sample_rate;
	info.channels = 2;
	info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
	SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
	if (!f)
		return "";
	const int frames = int((longer ? seconds + 7 : seconds) * sample_rate);
	std::vector<float> data(size_t(frames) * 2);
	for (int i = 0; i < frames; i++) {
		double t = double(i) / sample_rate;
		bool on = (t >= first_burst && t < first_burst_end) || t >= second_burst;
		data[2 * size_t(i)] = data[2 * size_t(i) + 1] = on ? float(0.8 * std::sin(2 * M_PI * 1000 * t)) : 0.0f;
	}
	sf_writef_float(f, data.data(), frames);
	sf_close(f);
	return path;
}

using qvltest::Picture;
using qvltest::read_png;

double psnr(const Picture &a, const Picture &b)
{
	if (a.rgb.size() != b.rgb.size() || a.rgb.empty())
		return 0;
	double sum = 0;
	for (size_t i = 0; i < a.rgb.size(); i++) {
		double d = double(a.rgb[i]) - double(b.rgb[i]);
		sum += d * d;
	}
	double mse = sum / double(a.rgb.size());
	return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

double sample_of(const AVFrame *f, int i)
{
	switch (f->format) {
	case AV_SAMPLE_FMT_FLTP: return reinterpret_cast<const float *>(f->data[0])[i];
	case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float *>(f->data[0])[2 * i];
	case AV_SAMPLE_FMT_S16: return reinterpret_cast<const int16_t *>(f->data[0])[2 * i] / 32768.0;
	case AV_SAMPLE_FMT_S16P: return reinterpret_cast<const int16_t *>(f->data[0])[i] / 32768.0;
	case AV_SAMPLE_FMT_S32: return reinterpret_cast<const int32_t *>(f->data[0])[2 * i] / 2147483648.0;
	case AV_SAMPLE_FMT_S32P: return reinterpret_cast<const int32_t *>(f->data[0])[i] / 2147483648.0;
	default: return 0;
	}
}

// A video file decoded whole.
struct Decoded {
	std::string error;
	std::vector<std::string> streams; // "video h264", "audio aac", ...
	int width = 0, height = 0;
	std::vector<int> terrain;         // terrain pixels, per frame
	std::vector<std::string> frames;  // the decoded planes, per frame
	Picture kept;                     // the frame asked for, as RGB
	long sound_samples = 0;
	int sound_rate = 0, sound_frame = 0; // and the codec's frame size
	long sound_onset = -1;            // the first loud sample
};

Decoded decode(const std::string &path, long keep)
{
	Decoded d;
	AVFormatContext *format = nullptr;
	if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0 ||
	    avformat_find_stream_info(format, nullptr) < 0) {
		d.error = "cannot open " + path;
		avformat_close_input(&format);
		return d;
	}
	std::vector<AVCodecContext *> codecs(format->nb_streams, nullptr);
	for (unsigned i = 0; i < format->nb_streams; i++) {
		const AVCodecParameters *par = format->streams[i]->codecpar;
		d.streams.push_back(std::string(av_get_media_type_string(par->codec_type)) + " " +
		                    avcodec_get_name(par->codec_id));
		const AVCodec *codec = avcodec_find_decoder(par->codec_id);
		codecs[i] = codec ? avcodec_alloc_context3(codec) : nullptr;
		if (!codecs[i] || avcodec_parameters_to_context(codecs[i], par) < 0)
			d.error = "cannot decode " + d.streams.back();
		else
			codecs[i]->pkt_timebase = format->streams[i]->time_base;
		if (d.error.empty() && avcodec_open2(codecs[i], codec, nullptr) < 0)
			d.error = "cannot decode " + d.streams.back();
		if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
			d.sound_rate = par->sample_rate;
			d.sound_frame = par->frame_size;
		}
	}
	AVPacket *packet = av_packet_alloc();
	AVFrame *frame = av_frame_alloc();
	SwsContext *to_rgb = nullptr;
	auto take = [&](AVCodecContext *c) {
		while (avcodec_receive_frame(c, frame) >= 0) {
			if (c->codec_type == AVMEDIA_TYPE_VIDEO) {
				d.width = frame->width;
				d.height = frame->height;
				std::string planes;
				for (int p = 0; p < 3; p++)
					for (int y = 0; y < (p ? frame->height / 2 : frame->height); y++)
						planes.append(reinterpret_cast<char *>(frame->data[p] + y * frame->linesize[p]),
						              size_t(p ? frame->width / 2 : frame->width));
				d.frames.push_back(planes);
				Picture rgb;
				rgb.width = frame->width;
				rgb.height = frame->height;
				rgb.rgb.resize(size_t(rgb.width) * rgb.height * 3);
				to_rgb = sws_getCachedContext(to_rgb, frame->width, frame->height, AVPixelFormat(frame->format),
				                              frame->width, frame->height, AV_PIX_FMT_RGB24,
				                              SWS_BICUBIC | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND,
				                              nullptr, nullptr, nullptr);
				const int *matrix = sws_getCoefficients(frame->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709
				                                                                              : SWS_CS_DEFAULT);
				sws_setColorspaceDetails(to_rgb, matrix, frame->color_range == AVCOL_RANGE_JPEG, matrix, 1, 0,
				                         1 << 16, 1 << 16);
				uint8_t *out[1] = {rgb.rgb.data()};
				int stride[1] = {3 * rgb.width};
				sws_scale(to_rgb, frame->data, frame->linesize, 0, frame->height, out, stride);
				d.terrain.push_back(qvltest::terrain_pixels(rgb));
				if (long(d.frames.size()) - 1 == keep)
					d.kept = rgb;
			} else if (c->codec_type == AVMEDIA_TYPE_AUDIO) {
				for (int i = 0; i < frame->nb_samples && d.sound_onset < 0; i++)
					if (std::fabs(sample_of(frame, i)) > 0.4)
						d.sound_onset = d.sound_samples + i;
				d.sound_samples += frame->nb_samples;
			}
		}
	};
	while (d.error.empty() && av_read_frame(format, packet) >= 0) {
		AVCodecContext *c = codecs[size_t(packet->stream_index)];
		if (avcodec_send_packet(c, packet) >= 0)
			take(c);
		av_packet_unref(packet);
	}
	for (AVCodecContext *c : codecs) {
		if (c && avcodec_send_packet(c, nullptr) >= 0)
			take(c);
	}
	sws_freeContext(to_rgb);
	av_frame_free(&frame);
	av_packet_free(&packet);
	for (AVCodecContext *&c : codecs)
		avcodec_free_context(&c);
	avformat_close_input(&format);
	return d;
}

class Video : public ::testing::Test {
protected:
	void SetUp() override { home = qvltest::private_home(); }

	qvltest::Run play(std::vector<std::string> args, qvltest::Env env = {})
	{
		args.insert(args.begin(), player);
		env.push_back({"HOME", home});
		return qvltest::run_program(args, env);
	}

	std::string home;
};

// ---------------------------------------------------------------------------
// A video of the marked track in each container.

struct ContainerCase {
	const char *extension, *video, *audio;
};

std::ostream &operator<<(std::ostream &o, const ContainerCase &c)
{
	return o << c.extension << " -> " << c.video << " and " << c.audio;
}

class Containers : public Video, public ::testing::WithParamInterface<ContainerCase> {};

// A frame late in the track, compared with a live run's last frame.
constexpr long compared = 150;

TEST_P(Containers, TheTrackInPictureAndSound)
{
	const ContainerCase &c = GetParam();
	std::string track = marked_track(), out = qvltest::temp_dir() + "/marked" + c.extension;
	qvltest::Run run = play({"--video", out, track});
	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(run.out, "");
	// Not a terminal: no progress, only the summary.
	EXPECT_EQ(run.err.rfind("qvl-player: " + out + ": 180 frames (3.0 s) in ", 0), 0u) << run.err;
	EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;

	Decoded d = decode(out, compared);
	ASSERT_EQ(d.error, "");
	EXPECT_EQ(d.streams, (std::vector<std::string>{std::string("video ") + c.video, std::string("audio ") + c.audio}));
	EXPECT_EQ(d.width, 640);
	EXPECT_EQ(d.height, 480);
	EXPECT_EQ(long(d.frames.size()), long(seconds * rate));
	ASSERT_GT(d.sound_rate, 0);
	// Within one of the codec's frames (AAC's last one is whole in MP4);
	// FLAC and Opus say how many samples the last one holds.
	EXPECT_NEAR(double(d.sound_samples) / d.sound_rate, seconds, double(std::max(d.sound_frame, 1)) / d.sound_rate)
		<< d.sound_samples << " samples at " << d.sound_rate << " Hz, in frames of " << d.sound_frame;

	// In step. The burst is heard where it is in the track (the codec's
	// priming skipped), within 2 ms. Its terrain first shows one frame
	// after the first frame whose time is past the onset (the first to
	// be handed some of the burst): the plug-in draws a row in the
	// delivery after the one that handed it over. The frames are a pure
	// function of the track, so this holds exactly, where a frame either
	// way would do for the eye.
	ASSERT_GE(d.sound_onset, 0);
	EXPECT_NEAR(double(d.sound_onset) / d.sound_rate, first_burst, 0.002);
	const long onset_frame = long(std::ceil(first_burst * rate));
	long first_terrain = -1;
	for (size_t k = 0; k < d.terrain.size() && first_terrain < 0; k++)
		if (d.terrain[k] > 20)
			first_terrain = long(k);
	std::string around;
	for (long k = onset_frame - 2; k <= onset_frame + 2; k++)
		around += " " + std::to_string(d.terrain[size_t(k)]);
	EXPECT_EQ(first_terrain, onset_frame + 1) << "terrain pixels from frame " << onset_frame - 2 << ":" << around;

	// What a live run shows at the same delivery.
	std::string shot = qvltest::temp_dir() + "/live" + c.extension + ".png";
	qvltest::Run live = play({"--no-audio", "--frames", std::to_string(compared + 1), "--screenshot", shot,
	                          marked_track(true)});
	ASSERT_EQ(live.status, 0) << live.err;
	Picture screenshot;
	ASSERT_TRUE(read_png(shot, screenshot));
	EXPECT_GT(qvltest::terrain_pixels(screenshot), 1000) << "the comparison is of a landscape";
	EXPECT_GT(psnr(d.kept, screenshot), 35.0);
}

// Same input, same options: the same pictures.
TEST_P(Containers, SameFramesEveryRun)
{
	const ContainerCase &c = GetParam();
	std::string track = marked_track(), dir = qvltest::temp_dir();
	std::vector<std::string> frames[2];
	for (int i = 0; i < 2; i++) {
		std::string out = dir + "/run" + std::to_string(i) + c.extension;
		qvltest::Run run = play({"--video", out, "--frames", "90", track});
		ASSERT_EQ(run.status, 0) << run.err;
		Decoded d = decode(out, -1);
		ASSERT_EQ(d.error, "");
		frames[i] = d.frames;
	}
	ASSERT_EQ(frames[0].size(), 90u);
	ASSERT_EQ(frames[1].size(), 90u);
	for (size_t k = 0; k < frames[0].size(); k++)
		EXPECT_TRUE(frames[0][k] == frames[1][k]) << "frame " << k << " differs";
}

INSTANTIATE_TEST_SUITE_P(Files, Containers, ::testing::Values(
	ContainerCase{".mp4", "h264", "aac"},
	ContainerCase{".mkv", "h264", "flac"},
	ContainerCase{".webm", "vp9", "opus"}),
	[](const ::testing::TestParamInfo<ContainerCase> &i) { return std::string(i.param.extension + 1); });

// ---------------------------------------------------------------------------
// What cannot be made: one line, a status, and nothing left in the folder
// the video was to go to (an older file of that name untouched).

enum class DisplayKind { usual, none, without_gl };

struct BadCase {
	const char *name;
	// The arguments, given the video's folder and the track.
	std::vector<std::string> (*args)(const std::string &dir, const std::string &track);
	int status;
	const char *message; // a part of the one line
	DisplayKind display = DisplayKind::usual;
	const char *out = ""; // standard output
};

std::ostream &operator<<(std::ostream &o, const BadCase &c)
{
	return o << c.name << " -> status " << c.status << ", \"" << c.message << "\"";
}

class BadVideo : public Video, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadVideo, OneLineAndNothingLeft)
{
	const BadCase &c = GetParam();
	std::string dir = qvltest::temp_dir() + "/" + c.name;
	ASSERT_EQ(g_mkdir_with_parents(dir.c_str(), 0755), 0);
	// An older video of the name, to be left as it is.
	qvltest::write_file(dir + "/old.mp4", "an older video");
	std::string track = marked_track();
	std::vector<std::string> args = c.args(dir, track);
	std::vector<std::string> before = qvltest::dir_entries(dir);

	std::unique_ptr<qvltest::Xvfb> no_gl;
	qvltest::Env env;
	if (c.display == DisplayKind::none) {
		env.push_back({"DISPLAY", ":65000"});
	} else if (c.display == DisplayKind::without_gl) {
		no_gl = std::make_unique<qvltest::Xvfb>(std::vector<std::string>{"-extension", "GLX"});
		ASSERT_TRUE(no_gl->ok());
		env.push_back({"DISPLAY", no_gl->display()});
	}
	qvltest::Run run;
	if (args[0] == "sh") {
		// The player as the script's $0.
		args[0] = "/bin/sh";
		args.push_back(player);
		env.push_back({"HOME", home});
		run = qvltest::run_program(args, env);
	} else if (args[0] == "unshare") {
		args[0] = QVL_UNSHARE;
		if (geteuid() != 0)
			GTEST_SKIP() << "a full disk is made as root, with a small tmpfs";
		// Not in a chroot whose root is no mount point, for one.
		qvltest::Run probe = qvltest::run_program({QVL_UNSHARE, "-m", "true"});
		if (probe.status != 0)
			GTEST_SKIP() << "no mount namespace can be made here: " << probe.err;
		args.push_back(player);
		env.push_back({"HOME", home});
		run = qvltest::run_program(args, env);
	} else {
		run = play(args, env);
	}
	EXPECT_EQ(run.status, c.status) << run.err;
	EXPECT_EQ(run.out, c.out);
	ASSERT_FALSE(run.err.empty());
	EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
	EXPECT_EQ(run.err.rfind("qvl-player: ", 0), 0u) << run.err;
	EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
	EXPECT_EQ(qvltest::dir_entries(dir), before);
	EXPECT_EQ(qvltest::read_file(dir + "/old.mp4"), "an older video");
	EXPECT_EQ(qvltest::read_file(track).size(), size_t(44 + 4 * seconds * sample_rate)) << "the track is whole";
}

using Args = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(Cases, BadVideo, ::testing::Values(
	BadCase{"unknown_extension", [](const std::string &folder, const std::string &wav) {
		return Args{"--video", folder + "/out.avi", wav}; }, 2,
		"out.avi: a video must be named .mp4 (H.264 and AAC), .mkv (H.264 and FLAC) or .webm (VP9 and Opus)"},
	BadCase{"live_input", [](const std::string &folder, const std::string &) {
		return Args{"--video", folder + "/out.mp4", "--capture"}; }, 2,
		"--video needs a track: live input has no end"},
	// The same file under another name, by a hard link.
	BadCase{"the_input_itself", [](const std::string &folder, const std::string &wav) {
		std::string same = folder + "/same.mp4";
		g_unlink(same.c_str());
		if (link(wav.c_str(), same.c_str()) != 0)
			return Args{"link failed"};
		return Args{"--video", same, wav}; }, 2,
		"same.mp4: is the file being played; the video needs a name of its own"},
	BadCase{"no_such_folder", [](const std::string &folder, const std::string &wav) {
		return Args{"--video", folder + "/missing/out.mp4", wav}; }, 1,
		"missing/out.mp4: cannot write the video: No such file or directory"},
	BadCase{"a_folder", [](const std::string &folder, const std::string &wav) {
		g_mkdir(std::string(folder + "/folder.mp4").c_str(), 0755);
		return Args{"--video", folder + "/folder.mp4", wav}; }, 1,
		"folder.mp4: cannot write the video: Is a directory"},
	// A tmpfs of 128 KiB over the folder, in a mount namespace of the run's
	// own, with an older video in it; what is in it afterwards is shown on
	// standard output before the namespace goes.
	BadCase{"full_disk", [](const std::string &folder, const std::string &wav) {
		return Args{"unshare", "-m", "sh", "-c",
		            "mount -t tmpfs -o size=128k tmpfs '" + folder + "' && cd '" + folder + "' && "
		            "printf 'an older video' > old.mp4 && \"$0\" --video old.mp4 '" + wav + "'; "
		            "s=$?; ls -A; cat old.mp4; exit $s"}; }, 1,
		"old.mp4: cannot write the video: No space left on device", DisplayKind::usual,
		"old.mp4\nan older video"},
	// A file size limit of 500 blocks (256000 bytes in sh's blocks of 512),
	// reached early in the demo's video: the write fails with EFBIG, where
	// SIGXFSZ would end the run without a word.
	BadCase{"file_size_limit", [](const std::string &folder, const std::string &) {
		return Args{"sh", "-c", "ulimit -f 500; exec \"$0\" --video '" + folder + "/out.mp4'"}; }, 1,
		"out.mp4: cannot write the video: File too large"},
	BadCase{"no_display", [](const std::string &folder, const std::string &wav) {
		return Args{"--video", folder + "/out.mp4", wav}; }, 1,
		"cannot open the display (is DISPLAY set?); without one: xvfb-run -s '-screen 0 1024x768x24' "
		"qvl-player --video ...", DisplayKind::none},
	BadCase{"no_opengl", [](const std::string &folder, const std::string &wav) {
		return Args{"--video", folder + "/out.mp4", wav}; }, 1,
		"out.mp4: nothing to record: the plug-in opened no OpenGL window", DisplayKind::without_gl,
		"Could not set OpenGL video mode\n"}),
	[](const ::testing::TestParamInfo<BadCase> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Stopped halfway, by a signal (the status says which), by the window
// manager's close on the plug-in's window, or by the X server going away:
// nothing is left, whichever way, and the one line says so. A signal that
// is not a request to stop still ends the run by itself, as it would.

constexpr int window_closed = 0, x_server_gone = -1;

struct StopCase {
	const char *name;
	int signal; // or window_closed, x_server_gone
	int status; // the exit status; with `killed`, the signal that ends the run
	const char *message; // before "; OUT not written"
	bool killed = false;
};

std::ostream &operator<<(std::ostream &o, const StopCase &c)
{
	return o << c.name << " -> " << (c.killed ? "killed by signal " : "status ") << c.status << ", \"" << c.message
	         << "\"";
}

class Stopped : public Video, public ::testing::WithParamInterface<StopCase> {};

TEST_P(Stopped, NothingLeft)
{
	const StopCase &c = GetParam();
	std::string dir = qvltest::temp_dir() + "/" + c.name;
	ASSERT_EQ(g_mkdir_with_parents(dir.c_str(), 0755), 0);
	std::string out = dir + "/demo.mp4";
	qvltest::write_file(out, "an older video");
	// The window is closed on a display of the test's own, with a window
	// manager to close it.
	std::unique_ptr<qvltest::Xvfb> xvfb;
	std::unique_ptr<qvltest::WindowManager> manager;
	qvltest::Env env{{"HOME", home}};
	std::string message = c.message;
	if (c.signal <= 0) {
		xvfb = std::make_unique<qvltest::Xvfb>();
		ASSERT_TRUE(xvfb->ok());
		if (c.signal == window_closed) {
			manager = std::make_unique<qvltest::WindowManager>(xvfb->display());
			ASSERT_TRUE(manager->ok()) << "openbox did not start";
		} else {
			message += xvfb->display();
		}
		env.push_back({"DISPLAY", xvfb->display()});
	}

	// The demo, 96 s long: far from done when the stop comes.
	std::string log = dir + ".log";
	pid_t pid = qvltest::spawn({player, "--video", out}, env, log);
	ASSERT_GT(pid, 0);
	// Under way: the temporary file beside it has grown past its header.
	EXPECT_TRUE(qvltest::poll_until(30, [&] {
		for (const std::string &name : qvltest::dir_entries(dir)) {
			GStatBuf st;
			if (name != "demo.mp4" && g_stat((dir + "/" + name).c_str(), &st) == 0 && st.st_size > 100000)
				return true;
		}
		return false;
	}));
	int status = -1;
	if (c.signal > 0) {
		status = qvltest::end_child(pid, c.signal);
	} else if (c.signal == x_server_gone) {
		manager.reset();
		xvfb.reset();
		if (qvltest::poll_until(30, [&] { return waitpid(pid, &status, WNOHANG) == pid; }))
			pid = 0;
		else
			ADD_FAILURE() << "still running after its X server went: " << qvltest::end_child(pid, SIGKILL);
	} else {
		Display *d = XOpenDisplay(xvfb->display().c_str());
		ASSERT_TRUE(d);
		Window w = qvltest::find_window(d, DefaultRootWindow(d), "Quorvale");
		EXPECT_NE(w, 0u);
		if (w)
			qvltest::close_through_window_manager(d, w);
		XCloseDisplay(d);
		if (qvltest::poll_until(30, [&] { return waitpid(pid, &status, WNOHANG) == pid; }))
			pid = 0;
		else
			ADD_FAILURE() << "still running after its window was closed: " << qvltest::end_child(pid, SIGKILL);
	}
	std::string err = qvltest::read_file(log);

	if (c.killed) {
		ASSERT_TRUE(WIFSIGNALED(status)) << "not ended by the signal itself";
		EXPECT_EQ(WTERMSIG(status), c.status);
	} else {
		ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
		EXPECT_EQ(WEXITSTATUS(status), c.status);
	}
	EXPECT_EQ(err, "qvl-player: " + message + "; " + out + " not written\n");
	EXPECT_EQ(qvltest::dir_entries(dir), std::vector<std::string>{"demo.mp4"});
	EXPECT_EQ(qvltest::read_file(out), "an older video");
}

INSTANTIATE_TEST_SUITE_P(Ways, Stopped, ::testing::Values(
	StopCase{"SIGINT", SIGINT, 128 + SIGINT, "stopped by SIGINT"},
	StopCase{"SIGTERM", SIGTERM, 128 + SIGTERM, "stopped by SIGTERM"},
	StopCase{"SIGUSR1", SIGUSR1, SIGUSR1, "ended by SIGUSR1", true},
	StopCase{"SIGALRM", SIGALRM, SIGALRM, "ended by SIGALRM", true},
	StopCase{"real_time_signal", SIGRTMIN + 2, SIGRTMIN + 2, "ended by signal 36", true},
	StopCase{"window_closed", window_closed, 1, "the plug-in's window was closed"},
	StopCase{"x_server_gone", x_server_gone, 1, "lost the X server "}),
	[](const ::testing::TestParamInfo<StopCase> &i) { return std::string(i.param.name); });

} // namespace

// SPDX-License-Identifier: GPL-2.0-or-later
// qvl-player against a real sound server of the test's own (PipeWire's or
// PulseAudio's, whichever the machine has: support/sound_server.h),
// capturing (--capture) and playing to it: null sinks, tones played into
// them with pacat, and the spy plug-in recording every spectrum the player
// hands it. The program runs as a child process; the transport of its
// control window is driven in-process.
#include "capture_source.h"
#include "control_window.h"
#include "player.h"
#include "sound_server.h"
#include "support.h"
#include "vis_host.h"

// Before Xlib, whose macros (None, Bool) would clash with it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <thread>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr int rate = 44100;
constexpr int frames = 512;
// The player's scale: a full-scale sine at the centre of a bin reads 0.9 x
// 65535 there; the tones here are at half scale.
constexpr double tone_amplitude = 0.5;
constexpr double tone_peak = tone_amplitude * 0.9 * 65535;

using qvltest::end_child;
using qvltest::Env;
using qvltest::poll_until;
using qvltest::spawn;

// A half-scale sine at the centre of spectrum bin `bin`, `t` seconds in.
float tone_at(int bin, double t)
{
	return float(tone_amplitude * std::sin(2 * M_PI * bin * rate / frames * t));
}

// One spectrum delivery as the spy plug-in wrote it: left, then right.
struct Delivery {
	std::array<uint16_t, 512> v;
	int peak_bin(int channel) const { return qvltest::peak_bin(&v[256 * size_t(channel)]); }
	int peak(int channel) const { return v[256 * size_t(channel) + size_t(peak_bin(channel))]; }
};

// The whole deliveries written so far (the file may end in one being written).
std::vector<Delivery> deliveries(const std::string &path)
{
	std::string data = qvltest::read_file(path);
	std::vector<Delivery> out(data.size() / sizeof(Delivery::v));
	for (size_t i = 0; i < out.size(); i++)
		std::memcpy(out[i].v.data(), data.data() + i * sizeof(Delivery::v), sizeof(Delivery::v));
	return out;
}

// True when the last `n` deliveries all carry sound.
bool sounding(const std::vector<Delivery> &d, size_t n)
{
	if (d.size() < n)
		return false;
	for (size_t i = d.size() - n; i < d.size(); i++)
		if (d[i].peak(0) < 1000 || d[i].peak(1) < 1000)
			return false;
	return true;
}

int lines_with(const std::string &text, const std::string &part)
{
	int n = 0;
	for (const std::string &line : qvltest::filled_lines(text))
		n += line.find(part) != std::string::npos;
	return n;
}

class CaptureTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		gchar *dir = g_dir_make_tmp("qvl-capture-XXXXXX", nullptr);
		ASSERT_TRUE(dir);
		root_ = dir;
		g_free(dir);
		g_mkdir_with_parents((root_ + "/home").c_str(), 0700);
		server_ = std::make_unique<qvltest::SoundServer>(root_ + "/server");
		env_ = server_->env();
		for (const qvltest::Env::value_type &e : qvltest::Env{
			     {"HOME", root_ + "/home"},
			     {"XDG_CONFIG_HOME", root_ + "/home/.config"},
			     {"QVL_SPY_OUT", spy_out()},
			     {"QVL_SPY_LOG", spy_log()},
			     {"LANG", "C"},
		     })
			env_.push_back(e);
	}

	void TearDown() override
	{
		end_child(player_, SIGKILL);
		for (pid_t &pid : tones_)
			end_child(pid, SIGKILL);
		server_->stop();
		if (!HasFailure())
			g_spawn_command_line_sync(("rm -rf '" + root_ + "'").c_str(), nullptr, nullptr, nullptr, nullptr);
		else
			std::printf("kept %s (%s)\n", root_.c_str(), server_->name());
	}

	std::string spy_out() const { return root_ + "/spy.out"; }
	std::string spy_log() const { return root_ + "/spy.log"; }
	std::string player_log() const { return root_ + "/player.log"; }

	// Runs a client tool to its end: true when it exits with 0, its
	// standard output in `out`.
	bool tool(const std::vector<std::string> &argv, std::string *out = nullptr)
	{
		qvltest::Run run = qvltest::run_program(argv, env_);
		if (out)
			*out = run.out;
		return run.status == 0;
	}

	// The server: two null sinks, "desk" the default output and "other"
	// beside it, and one that mixes in floats, which carry a NaN through
	// to the capture.
	void start_server()
	{
		ASSERT_TRUE(server_->start());
		ASSERT_TRUE(server_->load("module-null-sink sink_name=desk"));
		ASSERT_TRUE(server_->load("module-null-sink sink_name=other"));
		ASSERT_TRUE(server_->load("module-null-sink sink_name=floats format=float32le"));
		ASSERT_TRUE(tool({QVL_PACTL, "set-default-sink", "desk"}));
		// PipeWire's session manager takes the choice a moment later.
		ASSERT_TRUE(poll_until(10, [&] {
			std::string info;
			return tool({QVL_PACTL, "info"}, &info) && info.find("Default Sink: desk\n") != std::string::npos;
		})) << "desk did not become the default output";
	}

	// Plays half-scale sines at the centres of bins `left` and `right` into
	// `sink`, for longer than any test runs; with `no_numbers`, every 200th
	// sample is a NaN or an infinity.
	void play_tone(const std::string &sink, int left, int right, bool no_numbers = false)
	{
		const int seconds = 60;
		std::vector<float> pcm(size_t(rate) * seconds * 2);
		for (size_t i = 0; i < pcm.size() / 2; i++) {
			double t = double(i) / rate;
			pcm[2 * i] = tone_at(left, t);
			pcm[2 * i + 1] = tone_at(right, t);
		}
		for (size_t i = 0; no_numbers && i < pcm.size(); i += 200)
			pcm[i] = i % 400 ? NAN : INFINITY;
		std::string path = root_ + "/" + sink + ".raw";
		ASSERT_TRUE(g_file_set_contents(path.c_str(), reinterpret_cast<const char *>(pcm.data()),
		                                gssize(pcm.size() * sizeof(float)), nullptr));
		tones_.push_back(spawn({QVL_PACAT, "--playback", "--raw", "--device=" + sink, "--format=float32le",
		                        "--rate=44100", "--channels=2", path},
		                       env_, root_ + "/pacat.log"));
	}

	void start_player(const std::vector<std::string> &args)
	{
		std::vector<std::string> argv = {QVL_PLAYER, "--plugin", QVL_SPY_PLUGIN, "--capture"};
		argv.insert(argv.end(), args.begin(), args.end());
		player_ = spawn(argv, env_, player_log());
	}

	bool player_running() { return player_ > 0 && waitpid(player_, nullptr, WNOHANG) == 0; }

	// True once a stream plays to the server.
	bool streaming()
	{
		std::string streams;
		return tool({QVL_PACTL, "list", "short", "sink-inputs"}, &streams) && !streams.empty();
	}

	// The value the children get for `name`.
	std::string env_value(const std::string &name) const
	{
		for (auto it = env_.rbegin(); it != env_.rend(); ++it)
			if (it->first == name)
				return it->second.value_or("");
		return "";
	}

	std::string root_;
	std::unique_ptr<qvltest::SoundServer> server_;
	Env env_;
	pid_t player_ = 0;
	std::vector<pid_t> tones_;
};

// What the capture records from, and the tone it must find there.
struct SourceCase {
	const char *name;
	std::vector<std::string> args; // after --capture
	int left_bin, right_bin;
};

void PrintTo(const SourceCase &c, std::ostream *os) { *os << c.name; }

class CaptureSourceTest : public CaptureTest, public ::testing::WithParamInterface<SourceCase> {};

// The tone played into the captured sink, and only that, is in what the
// plug-in is handed: each channel's own bin, at the player's scale. The
// capture adds no playback stream to the server.
TEST_P(CaptureSourceTest, DeliversTheToneOfTheCapturedSink)
{
	const SourceCase &c = GetParam();
	start_server();
	play_tone("desk", 12, 30);
	play_tone("other", 40, 40);
	play_tone("floats", 20, 50, true);
	start_player(c.args);
	// The first delivery with sound may hold the tone's onset; the 30 after
	// it hold the tone alone.
	ASSERT_TRUE(poll_until(30, [&] { return sounding(deliveries(spy_out()), 31) || !player_running(); }))
		<< qvltest::read_file(player_log());

	std::vector<Delivery> got = deliveries(spy_out());
	for (size_t i = got.size() - 30; i < got.size(); i++) {
		for (int ch = 0; ch < 2; ch++) {
			int want = ch == 0 ? c.left_bin : c.right_bin;
			EXPECT_EQ(got[i].peak_bin(ch), want) << c.name << ": delivery " << i << ", channel " << ch;
			EXPECT_NEAR(got[i].peak(ch), tone_peak, 0.03 * tone_peak)
				<< c.name << ": delivery " << i << ", channel " << ch << ", bin " << got[i].peak_bin(ch);
		}
	}

	std::string inputs, outputs;
	ASSERT_TRUE(tool({QVL_PACTL, "list", "short", "sink-inputs"}, &inputs));
	ASSERT_TRUE(tool({QVL_PACTL, "list", "short", "source-outputs"}, &outputs));
	EXPECT_EQ(qvltest::filled_lines(inputs).size(), 3u) << "only the three tones play:\n" << inputs;
	EXPECT_EQ(qvltest::filled_lines(outputs).size(), 1u) << "the player records once:\n" << outputs;

	int status = end_child(player_, SIGTERM);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << qvltest::read_file(player_log());
	std::vector<std::string> log = qvltest::filled_lines(qvltest::read_file(spy_log()));
	EXPECT_EQ(log, (std::vector<std::string>{"init", "playback_start", "playback_stop", "cleanup"}));
}

INSTANTIATE_TEST_SUITE_P(Sources, CaptureSourceTest, ::testing::Values(
	SourceCase{"default output's monitor", {}, 12, 30},
	SourceCase{"named source", {"other.monitor"}, 40, 40},
	// Samples that are no number are silence: the tone is heard as if
	// they were not there.
	SourceCase{"sound with NaNs", {"floats.monitor"}, 20, 50}),
	[](const ::testing::TestParamInfo<SourceCase> &p) {
		return std::string(p.index == 0 ? "DefaultMonitor" : p.index == 1 ? "NamedSource" : "NotANumber");
	});

// The server going away mid-run: the player says so once, hands the plug-in
// nothing more, keeps its window and the plug-in enabled, and quits
// cleanly when told to.
TEST_F(CaptureTest, ServerGoneMidRunStopsDeliveriesAndKeepsTheWindow)
{
	const char *display = getenv("DISPLAY");
	ASSERT_TRUE(display && qvltest::display_answers(display)) << "needs an X server in DISPLAY";
	start_server();
	play_tone("desk", 12, 30);
	start_player({});
	ASSERT_TRUE(poll_until(30, [&] { return sounding(deliveries(spy_out()), 10) || !player_running(); }))
		<< qvltest::read_file(player_log());
	ASSERT_TRUE(qvltest::has_window(display, player_, "Quorvale player"));

	server_->stop();
	const std::string said = "qvl-player: lost the capture from the default output's monitor";
	ASSERT_TRUE(poll_until(20, [&] { return lines_with(qvltest::read_file(player_log()), said) > 0; }))
		<< qvltest::read_file(player_log());
	size_t delivered = deliveries(spy_out()).size();
	// Half a second is thirty deliveries at the player's rate: time enough
	// for any that were still to come.
	g_usleep(500000);
	EXPECT_EQ(deliveries(spy_out()).size(), delivered);
	EXPECT_TRUE(player_running());
	EXPECT_TRUE(qvltest::has_window(display, player_, "Quorvale player"));
	std::string out = qvltest::read_file(player_log());
	EXPECT_EQ(lines_with(out, "qvl-player:"), 1) << out;
	EXPECT_EQ(qvltest::filled_lines(qvltest::read_file(spy_log())),
	          (std::vector<std::string>{"init", "playback_start", "playback_stop"}));

	int status = end_child(player_, SIGTERM);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << qvltest::read_file(player_log());
	EXPECT_EQ(qvltest::filled_lines(qvltest::read_file(spy_log())).back(), "cleanup");
}

// Unattended (--frames), a lost capture ends the run as the end of a track
// does, since nothing more will come: the last frame saved, and a status
// that says the run did not go as asked.
TEST_F(CaptureTest, ServerGoneEndsAnUnattendedRun)
{
	// An X server of its own: with no window manager, every program's
	// windows open at the top left, and another one's over the plug-in's
	// would pass for its frame.
	qvltest::Xvfb x;
	ASSERT_TRUE(x.ok());
	const char *display = x.display().c_str();
	start_server();
	play_tone("desk", 12, 30);
	std::string shot = root_ + "/last.png";
	Env env = env_;
	env.push_back({"DISPLAY", x.display()});
	player_ = spawn({QVL_PLAYER, "--plugin", QVL_LIBQVL, "--capture", "--frames", "1000000", "--screenshot", shot},
	                env, player_log());
	// A frame is on the plug-in's window (low at its right, clear of the
	// control window) before the server goes.
	ASSERT_TRUE(poll_until(30, [&] { return qvltest::window_shows_at(display, player_, "Quorvale", 600, 440); }))
		<< qvltest::read_file(player_log());

	server_->stop();
	int status = -1;
	ASSERT_TRUE(poll_until(30, [&] { return waitpid(player_, &status, WNOHANG) == player_; }))
		<< qvltest::read_file(player_log());
	player_ = 0;
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
	std::vector<std::string> lines = qvltest::filled_lines(qvltest::read_file(player_log()));
	ASSERT_EQ(lines.size(), 1u) << qvltest::read_file(player_log());
	EXPECT_EQ(lines[0].rfind("qvl-player: lost the capture from the default output's monitor (", 0), 0u) << lines[0];
	std::string png = qvltest::read_file(shot);
	EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << "the last frame, as PNG";
}

// Played out through the same server, the player quits at once even while
// the server takes nothing from it (its sink suspended; a stream's first
// second, when the server has filled its sink ahead, is the same for a
// while): quitting never waits for the server to ask for sound.
TEST_F(CaptureTest, PlaybackQuitsWhileTheServerTakesNothing)
{
	start_server();
	ASSERT_TRUE(tool({QVL_PACTL, "suspend-sink", "desk", "1"}));
	player_ = spawn({QVL_PLAYER, "--plugin", QVL_SPY_PLUGIN}, env_, player_log());
	ASSERT_TRUE(poll_until(30, [&] { return (streaming() && !deliveries(spy_out()).empty()) || !player_running(); }))
		<< qvltest::read_file(player_log());
	ASSERT_TRUE(player_running()) << qvltest::read_file(player_log());

	kill(player_, SIGINT);
	int status = -1;
	bool ended = poll_until(10, [&] { return waitpid(player_, &status, WNOHANG) == player_; });
	ASSERT_TRUE(ended) << "still waiting for the server 10 s after SIGINT";
	player_ = 0;
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT) << "status " << status;
	EXPECT_EQ(qvltest::read_file(player_log()), "");
}

// The server going away under a playing track: said once, and the track
// plays on silently, by the clock, to its end, where an unattended run ends
// as it would have with sound.
TEST_F(CaptureTest, PlaybackGoesOnWhenTheServerGoes)
{
	start_server();
	// One second at bin 12, then three at bin 30.
	std::vector<float> pcm(size_t(rate) * 4 * 2);
	for (size_t i = 0; i < pcm.size() / 2; i++) {
		double t = double(i) / rate;
		pcm[2 * i] = pcm[2 * i + 1] = tone_at(i < size_t(rate) ? 12 : 30, t);
	}
	const std::string track = root_ + "/track.wav";
	ASSERT_TRUE(qvltest::write_sound(track, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, rate, pcm));
	player_ = spawn({QVL_PLAYER, "--plugin", QVL_SPY_PLUGIN, "--frames", "1000000", track}, env_, player_log());
	ASSERT_TRUE(poll_until(30, [&] { return (streaming() && sounding(deliveries(spy_out()), 1)) || !player_running(); }))
		<< qvltest::read_file(player_log());
	ASSERT_TRUE(player_running()) << qvltest::read_file(player_log());

	server_->stop();
	const size_t before = deliveries(spy_out()).size();
	int status = -1;
	ASSERT_TRUE(poll_until(20, [&] { return waitpid(player_, &status, WNOHANG) == player_; }))
		<< "the track stood still after the server went:\n" << qvltest::read_file(player_log());
	player_ = 0;
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
	EXPECT_EQ(qvltest::filled_lines(qvltest::read_file(player_log())),
	          (std::vector<std::string>{"qvl-player: sound device lost (Connection refused); playing silently"}));
	std::vector<Delivery> d = deliveries(spy_out());
	int later = 0;
	for (size_t i = before; i < d.size(); i++)
		later += d[i].peak_bin(0) == 30 && d[i].peak(0) > tone_peak / 2;
	EXPECT_GT(later, 30) << "deliveries of the track's last three seconds, after the server went";
}

// The server restarted under a playing track (a desktop's common cure for
// its sound): the track plays on by the clock meanwhile, the player tries
// again every two seconds and says once that the sound is back; the track
// then goes on through the new server from where the clock had it, and
// ends in its time.
TEST_F(CaptureTest, PlaybackSoundComesBackWithTheServer)
{
	start_server();
	// Two seconds at bin 12, then five at bin 30.
	const double seconds = 7;
	std::vector<float> pcm(size_t(rate * seconds) * 2);
	for (size_t i = 0; i < pcm.size() / 2; i++) {
		double t = double(i) / rate;
		pcm[2 * i] = pcm[2 * i + 1] = tone_at(t < 2 ? 12 : 30, t);
	}
	const std::string track = root_ + "/track.wav";
	ASSERT_TRUE(qvltest::write_sound(track, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, rate, pcm));
	player_ = spawn({QVL_PLAYER, "--plugin", QVL_SPY_PLUGIN, "--frames", "1000000", track}, env_, player_log());
	ASSERT_TRUE(poll_until(30, [&] { return (streaming() && sounding(deliveries(spy_out()), 1)) || !player_running(); }))
		<< qvltest::read_file(player_log());
	const int64_t started = g_get_monotonic_time();

	server_->stop();
	const std::string lost = "qvl-player: sound device lost (", back = "qvl-player: sound device back; playing with sound";
	ASSERT_TRUE(poll_until(10, [&] { return lines_with(qvltest::read_file(player_log()), lost) == 1; }))
		<< qvltest::read_file(player_log());
	start_server();
	ASSERT_TRUE(poll_until(10, [&] { return lines_with(qvltest::read_file(player_log()), back) == 1; }))
		<< "the sound did not come back with the server:\n" << qvltest::read_file(player_log());
	EXPECT_TRUE(poll_until(5, [&] { return streaming(); })) << "no stream at the new server";
	// Gone about half a second, back within the two seconds of a try: the
	// track goes on in its place, neither from its start nor held.
	int status = -1;
	ASSERT_TRUE(poll_until(20, [&] { return waitpid(player_, &status, WNOHANG) == player_; }))
		<< qvltest::read_file(player_log());
	player_ = 0;
	double took = double(g_get_monotonic_time() - started) / 1e6;
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
	EXPECT_LT(took, seconds + 1) << "the track took longer than itself";
	std::vector<std::string> lines = qvltest::filled_lines(qvltest::read_file(player_log()));
	ASSERT_EQ(lines.size(), 2u) << qvltest::read_file(player_log());
	EXPECT_EQ(lines[0].rfind(lost, 0), 0u) << lines[0];
	EXPECT_EQ(lines[1], back);
	std::vector<Delivery> d = deliveries(spy_out());
	ASSERT_FALSE(d.empty());
	EXPECT_EQ(d.back().peak_bin(0), 30) << "the track's end, at bin 30";
}

// No capture at all: one line on standard error and a non-zero exit, before
// any window, so none is needed (no display is set) and the plug-in is
// never started.
struct FailureCase {
	const char *name;
	bool server;
	std::vector<std::string> args;
	const char *said;
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class CaptureFailureTest : public CaptureTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CaptureFailureTest, OneLineAndNonZeroExit)
{
	const FailureCase &c = GetParam();
	if (c.server)
		start_server();
	env_.push_back({"DISPLAY", std::nullopt});
	env_.push_back({"SDL_VIDEODRIVER", "x11"});
	start_player(c.args);
	int status = -1;
	ASSERT_TRUE(poll_until(20, [&] { return waitpid(player_, &status, WNOHANG) == player_; }));
	player_ = 0;
	std::string out = qvltest::read_file(player_log());
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << c.name << ": status " << status;
	std::vector<std::string> lines = qvltest::filled_lines(out);
	ASSERT_EQ(lines.size(), 1u) << c.name << ":\n" << out;
	EXPECT_EQ(lines[0].rfind(c.said, 0), 0u) << c.name << ": expected a line starting " << c.said << "\n" << out;
	EXPECT_EQ(qvltest::read_file(spy_log()), "") << c.name;
}

INSTANTIATE_TEST_SUITE_P(Failures, CaptureFailureTest, ::testing::Values(
	FailureCase{"no server", false, {}, "qvl-player: cannot capture from the default output's monitor: "},
	FailureCase{"unknown source", true, {"nosuch.monitor"}, "qvl-player: cannot capture from nosuch.monitor: no such source"}),
	[](const ::testing::TestParamInfo<FailureCase> &p) { return p.index == 0 ? "NoServer" : "UnknownSource"; });

// The transport on live input, in the control window: Pause holds the
// picture (no deliveries, the plug-in still playing), Play goes on with the
// sound of now, Stop stops the plug-in's playback and the time shown; once
// the capture is lost the transport is off, Play does nothing, and the time
// it had been shown for stays.
TEST_F(CaptureTest, TransportOnLiveInput)
{
	start_server();
	play_tone("desk", 12, 30);
	for (const char *name : {"PULSE_SERVER", "PULSE_CLIENTCONFIG", "QVL_SPY_OUT", "QVL_SPY_LOG"})
		g_setenv(name, env_value(name).c_str(), TRUE);
	qvltest::private_home();
	ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X server (DISPLAY)";
	std::string error;
	VisPlugin *vp = qvl::load_vis_plugin(QVL_SPY_PLUGIN, 0, nullptr, error);
	ASSERT_TRUE(vp) << error;
	std::unique_ptr<qvl::Capture> capture = qvl::Capture::open("", error);
	ASSERT_TRUE(capture) << error;
	qvl::Playback playback(std::move(capture));
	qvl::Player player(vp, playback, qvl::PlayerOptions{});
	GtkWidget *window = qvl::create_control_window(player);
	gtk_widget_show_all(window);

	GtkWidget *label = nullptr, *progress = nullptr;
	std::map<std::string, GtkWidget *> buttons;
	for (const char *name : {"_Play", "Pa_use", "_Stop"})
		if (GtkWidget *b = qvltest::button_labelled(window, name))
			buttons[name] = b;
	for (GtkWidget *w : qvltest::widget_tree(window)) {
		if (GTK_IS_LABEL(w) && std::string(gtk_label_get_text(GTK_LABEL(w))).find("   ") != std::string::npos)
			label = w;
		if (GTK_IS_PROGRESS_BAR(w))
			progress = w;
	}
	ASSERT_TRUE(label && progress && buttons.count("_Play") && buttons.count("Pa_use") && buttons.count("_Stop"));
	EXPECT_FALSE(gtk_widget_get_visible(progress)) << "live input has no length";
	auto shown = [&] { return std::string(gtk_label_get_text(GTK_LABEL(label))); };
	auto log = [&] { return qvltest::filled_lines(qvltest::read_file(spy_log())); };
	auto settle = [&] { poll_until(0.3, [] { return false; }); };
	auto tone_now = [&] {
		std::vector<Delivery> d = deliveries(spy_out());
		return !d.empty() && d.back().peak_bin(0) == 12 && d.back().peak(0) > 0.9 * tone_peak;
	};

	player.set_enabled(true);
	player.play();
	ASSERT_TRUE(poll_until(30, tone_now));
	EXPECT_EQ(shown().rfind("Capturing", 0), 0u) << shown();

	gtk_button_clicked(GTK_BUTTON(buttons["Pa_use"]));
	long held = player.deliveries();
	settle();
	EXPECT_EQ(player.deliveries(), held) << "paused";
	EXPECT_EQ(shown().rfind("Paused", 0), 0u) << shown();
	EXPECT_EQ(log(), (std::vector<std::string>{"init", "playback_start"}));

	gtk_button_clicked(GTK_BUTTON(buttons["Pa_use"]));
	EXPECT_TRUE(poll_until(10, [&] { return player.deliveries() > held + 10; })) << "resumed";
	EXPECT_TRUE(tone_now());

	gtk_button_clicked(GTK_BUTTON(buttons["_Stop"]));
	held = player.deliveries();
	settle();
	EXPECT_EQ(player.deliveries(), held) << "stopped";
	EXPECT_EQ(shown(), "Stopped   0:00");
	EXPECT_EQ(log().back(), "playback_stop");

	gtk_button_clicked(GTK_BUTTON(buttons["_Play"]));
	EXPECT_TRUE(poll_until(10, [&] { return player.deliveries() > held + 10; })) << "played again";
	EXPECT_EQ(log().back(), "playback_start");

	// Lost a second in, the window keeps the time it had.
	ASSERT_TRUE(poll_until(5, [&] { return shown() == "Capturing   0:01"; })) << shown();
	server_->stop();
	EXPECT_TRUE(poll_until(20, [&] { return shown().rfind("Capture lost", 0) == 0; })) << shown();
	EXPECT_EQ(shown(), "Capture lost   0:01");
	EXPECT_FALSE(gtk_widget_is_sensitive(buttons["_Play"]));
	player.play();
	held = player.deliveries();
	settle();
	EXPECT_EQ(player.deliveries(), held) << "lost";
	EXPECT_EQ(playback.state(), qvl::Playback::stopped);
	EXPECT_EQ(log(), (std::vector<std::string>{"init", "playback_start", "playback_stop", "playback_start",
	                                           "playback_stop"}));

	player.set_enabled(false);
	player.on_change = nullptr;
	gtk_widget_destroy(window);
	qvl::unload_vis_plugin(vp);
}

// --- In step on a far speaker ---------------------------------------------

// Silence with one burst of the tone at bin 30, `at` seconds in, for a
// quarter second.
class Burst : public qvl::Source {
public:
	static constexpr double at = 1.5, seconds = 2.5;
	int rate() const override { return ::rate; }
	int64_t length() const override { return int64_t(seconds * ::rate); }
	const std::string &title() const override { return title_; }
	long read(float *stereo, long wanted) override
	{
		long n = long(std::min<int64_t>(wanted, length() - next_));
		for (long i = 0; i < n; i++, next_++) {
			double t = double(next_) / ::rate;
			stereo[2 * i] = stereo[2 * i + 1] = t >= at && t < at + 0.25 ? tone_at(30, t) : 0.0f;
		}
		return n;
	}
	void rewind() override { next_ = 0; }

private:
	std::string title_ = "burst";
	int64_t next_ = 0;
};

// The device behind a pipe sink: the far end of its FIFO, read at the pace
// of a sound card, so that the FIFO stays full and the server reports what
// it holds as the sink's latency. Notes the moment the first sound comes
// out of it: the moment the server says it is heard.
class PipeSpeaker {
public:
	explicit PipeSpeaker(const std::string &fifo)
	{
		fd_ = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
		if (fd_ >= 0)
			thread_ = std::thread([this] { play(); });
	}
	~PipeSpeaker()
	{
		stop_ = true;
		if (thread_.joinable())
			thread_.join();
		if (fd_ >= 0)
			close(fd_);
	}
	bool ok() const { return fd_ >= 0; }
	int64_t heard_at() const { return heard_at_; }

private:
	// 128 frames at a time (2.9 ms), each when its time has come.
	void play()
	{
		const int chunk = 128;
		std::vector<int16_t> pcm(2 * chunk);
		int64_t start = g_get_monotonic_time(), played = 0;
		while (!stop_) {
			int64_t due = start + played * 1000000 / ::rate;
			int64_t now = g_get_monotonic_time();
			if (now < due)
				g_usleep(gulong(due - now));
			ssize_t got = ::read(fd_, pcm.data(), pcm.size() * sizeof(int16_t));
			if (got <= 0)
				break;
			long n = long(got / 4);
			for (long i = 0; i < n && heard_at_ == 0; i++)
				if (std::abs(pcm[2 * size_t(i)]) > 1000)
					heard_at_ = g_get_monotonic_time() + i * 1000000 / ::rate;
			played += n;
		}
	}

	int fd_ = -1;
	std::thread thread_;
	std::atomic<bool> stop_{false};
	std::atomic<int64_t> heard_at_{0};
};

// When each delivery came, and whether it held the burst: its bin 30 at a
// tenth of the tone's peak, which the window's taper reaches once some 130
// frames of it (3 ms) are in.
struct Handed {
	int64_t at_us;
	bool burst;
};
std::vector<Handed> handed;
void (*spy_render)(gint16[2][256]);

void note_render(gint16 freq[2][256])
{
	uint16_t v = uint16_t(freq[0][30]);
	handed.push_back({g_get_monotonic_time(), v > tone_peak / 10});
	spy_render(freq);
}

// Where the speaker is.
struct FarCase {
	const char *name;
	bool tunnel; // through a tunnel to a second server, whose sink is the pipe
	int delay_ms; // --delay
	bool capture = false; // another program plays the burst; the player captures the sink's monitor
	bool moved = false; // the track starts on a sink near by and is moved to the far one before the burst
};

void PrintTo(const FarCase &c, std::ostream *os) { *os << c.name; }

class FarSpeakerTest : public CaptureTest, public ::testing::WithParamInterface<FarCase> {};

// Through a sink whose reported latency (the FIFO it writes to, kept full
// by a device that plays in real time) is far more than the stream's own
// buffers, the delivery that first holds a burst comes when the server
// says the burst is heard, within the grid's wait (a period) and its
// jitter: 1.5 periods plus the few milliseconds the window needs to show
// it, also when the track was moved to that sink while it played. Before
// the player took the server's timing, it came the sink's latency early.
// Captured from the sink's monitor while another program plays the burst,
// the same: what the monitor records is shown when the sink plays it, also
// once the capture was moved there from another monitor. --delay moves all
// of it that much later.
TEST_P(FarSpeakerTest, DeliveryComesWhenTheServerSaysTheBurstIsHeard)
{
	const FarCase &c = GetParam();
	if (server_->kind() == qvltest::SoundServer::pipewire)
		GTEST_SKIP() << "PipeWire reports no device delay of a sink of its own making: neither a pipe sink's "
		                "FIFO, nor latencyOffsetNsec or ProcessLatency on a null sink, nor a loopback's delay, "
		                "shows in a stream's timing (0.3.65 and 1.4.2)";
	ASSERT_TRUE(server_->start());
	std::unique_ptr<qvltest::SoundServer> far;
	qvltest::SoundServer *speaker_server = server_.get();
	if (c.tunnel) {
		far = std::make_unique<qvltest::SoundServer>(root_ + "/far");
		ASSERT_TRUE(far->start());
		speaker_server = far.get();
	}
	const std::string fifo = root_ + "/speaker.fifo";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	ASSERT_TRUE(speaker_server->load("module-pipe-sink sink_name=speaker format=s16le rate=44100 channels=2 file=" +
	                                 fifo));
	PipeSpeaker speaker(fifo);
	ASSERT_TRUE(speaker.ok());
	std::string sink = "speaker";
	if (c.tunnel) {
		ASSERT_TRUE(server_->load("module-tunnel-sink-new sink_name=tunnel sink=speaker server=unix:" +
		                          far->socket()));
		sink = "tunnel";
	}
	if (c.moved) {
		ASSERT_TRUE(server_->load("module-null-sink sink_name=near"));
	}
	ASSERT_TRUE(tool({QVL_PACTL, "set-default-sink", c.moved ? "near" : sink}));
	for (const char *name : {"PULSE_SERVER", "PULSE_CLIENTCONFIG", "PULSE_RUNTIME_PATH"})
		g_setenv(name, env_value(name).c_str(), TRUE);
	g_unsetenv("PULSE_SINK");

	std::string error;
	VisPlugin *vp = qvl::load_vis_plugin(QVL_SPY_PLUGIN, 0, nullptr, error);
	ASSERT_TRUE(vp) << error;
	spy_render = vp->render_freq;
	vp->render_freq = note_render;
	handed.clear();
	std::unique_ptr<VisPlugin, void (*)(VisPlugin *)> unload(vp, [](VisPlugin *p) {
		p->render_freq = spy_render;
		qvl::unload_vis_plugin(p);
	});
	{
		std::unique_ptr<qvl::Playback> played;
		if (c.capture) {
			std::unique_ptr<qvl::Capture> capture = qvl::Capture::open((c.moved ? "near" : sink) + ".monitor", error);
			ASSERT_TRUE(capture) << error;
			played = std::make_unique<qvl::Playback>(std::move(capture));
			Burst burst;
			std::vector<float> pcm(size_t(burst.length()) * 2);
			burst.read(pcm.data(), long(burst.length()));
			std::string raw = root_ + "/burst.raw";
			ASSERT_TRUE(g_file_set_contents(raw.c_str(), reinterpret_cast<const char *>(pcm.data()),
			                                gssize(pcm.size() * sizeof(float)), nullptr));
			tones_.push_back(spawn({QVL_PACAT, "--playback", "--raw", "--device=" + sink, "--format=float32le",
			                        "--rate=44100", "--channels=2", raw},
			                       env_, root_ + "/pacat.log"));
		} else {
			played = std::make_unique<qvl::Playback>(std::make_unique<Burst>());
			ASSERT_TRUE(played->open_audio(qvl::make_pulse_audio(), error)) << error;
		}
		qvl::Playback &playback = *played;
		playback.set_delay_ms(c.delay_ms);
		qvl::Player player(vp, playback, qvl::PlayerOptions{});
		player.set_enabled(true);
		player.play();
		if (c.moved) {
			// As a headset that connects while the track plays: its
			// latency is followed from then on.
			poll_until(Burst::at / 2, [] { return false; });
			std::string streams;
			const char *kind = c.capture ? "source-outputs" : "sink-inputs";
			ASSERT_TRUE(tool({QVL_PACTL, "list", "short", kind}, &streams));
			ASSERT_FALSE(streams.empty());
			ASSERT_TRUE(tool({QVL_PACTL, c.capture ? "move-source-output" : "move-sink-input",
			                  streams.substr(0, streams.find('\t')), c.capture ? sink + ".monitor" : sink}));
		}
		// What the sink reports once it is full, before the burst.
		poll_until(Burst::at - 0.2 - (c.moved ? Burst::at / 2 : 0), [] { return false; });
		std::string sinks;
		EXPECT_TRUE(tool({QVL_PACTL, "list", "sinks"}, &sinks));
		ASSERT_TRUE(poll_until(10, [&] {
			return (!c.capture && playback.state() != qvl::Playback::playing) ||
			       (speaker.heard_at() && !handed.empty() &&
			                                                     handed.back().at_us > speaker.heard_at() + (c.delay_ms + 200) * 1000);
		}));
		player.set_enabled(false);
		// The far sink's own report: at least 150 ms beyond the stream.
		size_t at = sinks.find("Name: " + sink);
		size_t latency = sinks.find("Latency: ", at);
		ASSERT_NE(latency, std::string::npos) << sinks;
		long us = std::atol(sinks.c_str() + latency + 9);
		EXPECT_GE(us, 150000) << "the sink's reported latency";
		std::printf("%s: the sink reports %ld ms\n", c.name, us / 1000);
	}
	unload.reset();

	ASSERT_NE(speaker.heard_at(), 0) << "the burst never came out of the speaker";
	auto first = std::find_if(handed.begin(), handed.end(), [](const Handed &h) { return h.burst; });
	ASSERT_NE(first, handed.end()) << "no delivery held the burst";
	const double period_ms = 1000.0 / qvl::PlayerOptions{}.rate;
	double lag_ms = double(first->at_us - speaker.heard_at()) / 1000 - c.delay_ms;
	std::printf("%s: the first delivery with the burst came %.1f ms after it was heard (+%d ms asked)\n", c.name,
	            lag_ms, c.delay_ms);
	EXPECT_GE(lag_ms, -3) << "the burst shown before it was heard";
	EXPECT_LE(lag_ms, 1.5 * period_ms + 4) << "the burst shown late";
}

const char *const far_case_names[] = {"PipeSink", "Tunnel", "ExtraDelay", "MovedWhilePlaying", "CaptureMonitor",
                                      "CaptureTunnelDelay", "CaptureMoved"};

INSTANTIATE_TEST_SUITE_P(FarSpeakers, FarSpeakerTest, ::testing::Values(
	FarCase{"pipe sink", false, 0},
	FarCase{"tunnel to a second server", true, 0},
	FarCase{"pipe sink and --delay 300", false, 300},
	FarCase{"moved to the pipe sink while it plays", false, 0, false, true},
	// What the sink's monitor records is shown when the sink plays it.
	FarCase{"--capture of the pipe sink's monitor", false, 0, true},
	FarCase{"--capture of a tunnel's monitor and --delay 100", true, 100, true},
	// The capture moved to another monitor, as pavucontrol does.
	FarCase{"--capture moved to the pipe sink's monitor", false, 0, true, true}),
	[](const ::testing::TestParamInfo<FarCase> &p) { return std::string(far_case_names[p.index]); });

} // namespace

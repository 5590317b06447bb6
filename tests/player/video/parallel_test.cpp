// SPDX-License-Identifier: GPL-2.0-or-later
// qvl-player --video drawn by several processes at once (--jobs): the file
// is the very one a single process makes, bytes and all, and so is the
// picture; the user sees one window; a worker that dies ends the run in one
// line with nothing left behind, and none outlives the player.
#include "encoded_sound.h"
#include "player_run.h"
#include "support.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Last: its macros (None, Status) would rewrite names in the headers above.
#include <X11/Xlib.h>

namespace {

const std::string player = QVL_PLAYER;

using Parallel = qvltest::PlayerTest;
using qvltest::Args;

// The processes `pid` started, as the kernel lists them.
std::vector<pid_t> children_of(pid_t pid)
{
	std::vector<pid_t> out;
	std::istringstream list(qvltest::read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
	                                           "/children"));
	for (pid_t child; list >> child;)
		out.push_back(child);
	return out;
}

bool gone(pid_t pid)
{
	// A zombie is gone too: only its parent's wait is left.
	std::string stat = qvltest::read_file("/proc/" + std::to_string(pid) + "/stat");
	size_t paren = stat.rfind(')');
	return stat.empty() || (paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0);
}

// A temporary file beside the video has grown past its header: the frames
// are under way, every worker has started.
bool under_way(const std::string &dir, const std::string &video)
{
	for (const std::string &name : qvltest::dir_entries(dir)) {
		GStatBuf st;
		if (name != video && g_stat((dir + "/" + name).c_str(), &st) == 0 && st.st_size > 100000)
			return true;
	}
	return false;
}

// ---------------------------------------------------------------------------
// The same video from one process and from several.

struct SameCase {
	const char *name;
	int jobs;
	Args args;        // besides --video and --jobs
	bool album = false; // two tracks of a folder, after args
};

std::ostream &operator<<(std::ostream &o, const SameCase &c)
{
	o << c.name << ": --jobs " << c.jobs;
	for (const std::string &a : c.args)
		o << " " << a;
	return o << (c.album ? " ALBUM/" : "");
}

class SameVideo : public Parallel, public ::testing::WithParamInterface<SameCase> {};

// Two tracks, as an album folder: the workers hand the plug-in the
// deliveries of both, across the join.
std::string album_folder()
{
	std::string dir = qvltest::temp_dir() + "/album";
	if (g_file_test((dir + "/02.flac").c_str(), G_FILE_TEST_EXISTS))
		return dir;
	g_mkdir(dir.c_str(), 0700);
	qvltest::EncodedSound first("flac", "flac"), second("flac", "flac");
	first.frames = 44100 * 6 / 10;
	second.frames = 44100 * 9 / 10;
	first.tags = {{"title", "First Song"}};
	second.tags = {{"title", "Second Song"}};
	std::string error;
	EXPECT_TRUE(qvltest::write_encoded(dir + "/01.flac", first, error)) << error;
	EXPECT_TRUE(qvltest::write_encoded(dir + "/02.flac", second, error)) << error;
	return dir;
}

// An .mp4 of the same frames and sound is the same bytes (its encoders and
// muxer are deterministic), so the comparison is of everything at once:
// every pixel of every frame, their order, the sound, the chapters.
TEST_P(SameVideo, ByteForByte)
{
	const SameCase &c = GetParam();
	const std::string dir = qvltest::temp_dir() + "/" + c.name;
	ASSERT_EQ(g_mkdir_with_parents(dir.c_str(), 0755), 0);
	std::string made[2], pictures[2];
	for (int i = 0; i < 2; i++) {
		const int jobs = i == 0 ? 1 : c.jobs;
		made[i] = dir + "/jobs" + std::to_string(jobs) + ".mp4";
		const std::string shot = dir + "/jobs" + std::to_string(jobs) + ".png";
		Args args{"--video", made[i], "--jobs", std::to_string(jobs), "--screenshot", shot};
		args.insert(args.end(), c.args.begin(), c.args.end());
		if (c.album)
			args.push_back(album_folder());
		qvltest::Run run = play(args);
		ASSERT_EQ(run.status, 0) << run.err;
		// The one summary line, as ever.
		EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
		pictures[i] = qvltest::read_file(shot);
		ASSERT_FALSE(pictures[i].empty());
	}
	const std::string one = qvltest::read_file(made[0]), several = qvltest::read_file(made[1]);
	ASSERT_GT(one.size(), 10000u);
	EXPECT_EQ(one.size(), several.size());
	EXPECT_TRUE(one == several) << made[0] << " and " << made[1] << " differ";
	EXPECT_TRUE(pictures[0] == pictures[1]) << "the last frames' pictures differ";
}

INSTANTIATE_TEST_SUITE_P(Cases, SameVideo, ::testing::Values(
	// Stretches of 8: the last one cut short, and one worker given two
	// stretches, another one.
	SameCase{"demo_three_workers", 3, {"--frames", "53"}},
	SameCase{"demo_more_workers_than_stretches", 8, {"--frames", "20"}},
	SameCase{"album_two_workers", 2, {}, true},
	SameCase{"hd_four_workers", 4, {"--frames", "70", "--video-size", "1280x720", "--rate", "50"}}),
	[](const ::testing::TestParamInfo<SameCase> &i) { return std::string(i.param.name); });

// The variable that tells a worker its part, left in a user's environment
// (copied from a process listing, say): no part, and the video is made.
TEST_F(Parallel, StrayRoleIsNoRole)
{
	const std::string out = qvltest::temp_dir() + "/stray.mp4";
	qvltest::Run run = play({"--video", out, "--frames", "40", "--jobs", "2"}, {{"QVL_VIDEO_WORKER", "3:1:2:8:40:1"}});
	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_TRUE(g_file_test(out.c_str(), G_FILE_TEST_IS_REGULAR));
}

// ---------------------------------------------------------------------------
// What the user sees of the workers: one window, and no process left.

// The windows titled Quorvale on `display` that are shown, of the player
// and of the processes it started.
int shown_windows(const std::string &display, pid_t player_pid)
{
	Display *d = XOpenDisplay(display.c_str());
	if (!d)
		return -1;
	std::vector<pid_t> pids = children_of(player_pid);
	pids.push_back(player_pid);
	int shown = 0;
	for (pid_t pid : pids)
		for (Window w : qvltest::x_windows(d, pid, "Quorvale")) {
			XWindowAttributes a;
			shown += XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
		}
	XCloseDisplay(d);
	return shown;
}

struct EndCase {
	const char *name;
	bool kill_a_worker; // else the player itself, by SIGKILL
};

std::ostream &operator<<(std::ostream &o, const EndCase &c)
{
	return o << c.name << ": SIGKILL to " << (c.kill_a_worker ? "a worker" : "the player");
}

class Ended : public Parallel, public ::testing::WithParamInterface<EndCase> {};

TEST_P(Ended, NothingLeftBehind)
{
	const EndCase &c = GetParam();
	qvltest::Xvfb xvfb;
	ASSERT_TRUE(xvfb.ok());
	const std::string dir = qvltest::temp_dir() + "/" + c.name;
	ASSERT_EQ(g_mkdir_with_parents(dir.c_str(), 0755), 0);
	const std::string out = dir + "/demo.mp4", log = dir + ".log";
	// The demo, 96 s long: far from done when the test ends it.
	pid_t pid = qvltest::spawn({player, "--video", out, "--jobs", "3"}, {{"HOME", home}, {"DISPLAY", xvfb.display()}},
	                           log);
	ASSERT_GT(pid, 0);
	ASSERT_TRUE(qvltest::poll_until(30, [&] { return under_way(dir, "demo.mp4"); })) << qvltest::read_file(log);
	std::vector<pid_t> workers = children_of(pid);
	EXPECT_EQ(workers.size(), 3u);
	// One window, as a video drawn in one process shows.
	EXPECT_EQ(shown_windows(xvfb.display(), pid), 1);

	int status = -1;
	if (c.kill_a_worker && !workers.empty()) {
		kill(workers.back(), SIGKILL);
		if (!qvltest::poll_until(30, [&] { return waitpid(pid, &status, WNOHANG) == pid; }))
			ADD_FAILURE() << "still running after a worker was killed: " << qvltest::end_child(pid, SIGKILL);
		else
			pid = 0;
		ASSERT_TRUE(WIFEXITED(status));
		EXPECT_EQ(WEXITSTATUS(status), 1);
		EXPECT_EQ(qvltest::read_file(log),
		          "qvl-player: a process drawing the video was killed by SIGKILL; " + out + " not written\n");
		EXPECT_EQ(qvltest::dir_entries(dir), std::vector<std::string>{});
	} else {
		status = qvltest::end_child(pid, SIGKILL);
		EXPECT_TRUE(WIFSIGNALED(status));
	}
	for (pid_t w : workers)
		EXPECT_TRUE(qvltest::poll_until(10, [&] { return gone(w); })) << "worker " << w << " outlived the player";
}

INSTANTIATE_TEST_SUITE_P(Ways, Ended, ::testing::Values(
	EndCase{"worker_killed", true},
	EndCase{"player_killed", false}),
	[](const ::testing::TestParamInfo<EndCase> &i) { return std::string(i.param.name); });

} // namespace

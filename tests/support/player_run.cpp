// SPDX-License-Identifier: GPL-2.0-or-later
// Running qvl-player as a child, and the checks of a run that must fail.
#include "player_run.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>


namespace qvltest {

// Runs the player as a child and checks runs that must fail, and makes the cut tracks and clock
// texts for such tests. play() puts the program's path before the arguments and adds HOME to the
// environment. expect_bad_run() leaves the running to its callback and compares the folder's
// contents from before and after it.
const std::string &player_program()
{
	static const std::string path = QVL_PLAYER;
	return path;
}

qvltest::Run PlayerTest::play(Args args, Env env)
{
	args.insert(args.begin(), player_program());
	env.push_back({"HOME", home});
	return run_program(args, env);
}

std::ostream &operator<<(std::ostream &o, const BadCase &c)
{
	return o << c.name << " -> status " << c.status << ", \"" << c.message << "\"";
}

std::string case_name(const ::testing::TestParamInfo<BadCase> &i)
{
	return i.param.name;
}

void expect_bad_run(const BadCase &c, const std::string &dir, const std::string &track,
                    const std::function<Run(const Args &)> &run)
{
	// GTEST_SKIP returns from this function only; the calling test goes on after it.
	if (c.cannot_run) {
		std::string why = c.cannot_run();
		if (!why.empty())
			GTEST_SKIP() << why;
	}
	ASSERT_EQ(g_mkdir_with_parents(dir.c_str(), 0755), 0);
	Args args = c.args(dir, track);
	// Taken after c.args(), so files the case itself makes are not held against the player.
	std::map<std::string, std::string> before = tree(dir);
	Run r = run(args);
	std::string command = "qvl-player";
	for (const std::string &a : args)
		command += " " + a;
	SCOPED_TRACE(command);
	EXPECT_EQ(r.status, c.status) << r.err;
	EXPECT_EQ(r.out, c.out);
	ASSERT_FALSE(r.err.empty());
	// The first newline must be the last character, which rules out both a second line and a
	// missing line end. On empty text size() - 1 would wrap round to npos and pass, hence the
	// assertion before.
	EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
	EXPECT_EQ(r.err.rfind("qvl-player: ", 0), 0u) << r.err;
	EXPECT_NE(r.err.find(c.message), std::string::npos) << "expected a line with: " << c.message << "\nactual: " << r.err;
	std::map<std::string, std::string> after = tree(dir);
	EXPECT_EQ(after, before) << "the folder was:\n" << listing(before) << "and is:\n" << listing(after);
}

std::string cut_flac(const std::string &path, double seconds, double fraction, long &frames)
{
	const int rate = 44100;
	std::string whole = path + ".whole";
	const long length = long(seconds * rate);
	// Interleaved stereo: i / 2 is the frame number, so both channels carry the same tone.
	std::vector<float> data(size_t(length) * 2);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = float(0.5 * std::sin(2 * M_PI * 440 * double(i / 2) / rate) + 0.2 * (g_random_double() - 0.5));
	if (!write_sound(whole, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, rate, data))
		return "";
	std::string bytes = read_file(whole);
	g_unlink(whole.c_str());
	write_file(path, bytes.substr(0, size_t(double(bytes.size()) * fraction)));
	SF_INFO got = {};
	SNDFILE *f = sf_open(path.c_str(), SFM_READ, &got);
	frames = 0;
	if (!f)
		return "";
	// data serves again as the read buffer: 4096 stereo frames need 8192 floats, so the track must
	// last at least about 0.1 s.
	sf_count_t n;
	while ((n = sf_readf_float(f, data.data(), 4096)) > 0)
		frames += long(n);
	sf_close(f);
	return path;
}

std::string clock_at(long frames, int rate)
{
	// Rounds to the nearest tenth before splitting, so the carry reaches the seconds: 2864295
	// frames at 44100 (64.95 s) give 650 tenths, "1:05.0".
	long tenths = (frames * 10 + rate / 2) / rate;
	char text[32];
	std::snprintf(text, sizeof text, "%ld:%02ld.%ld", tenths / 600, tenths % 600 / 10, tenths % 10);
	return text;
}

} // namespace qvltest

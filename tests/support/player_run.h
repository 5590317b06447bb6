// SPDX-License-Identifier: GPL-2.0-or-later
// qvl-player run as a user runs it, for the test programs that start it as
// a child: in a home folder of the test's own, and a table of runs that
// must fail with what the user sees of each.
#ifndef QVL_TEST_PLAYER_RUN_H
#define QVL_TEST_PLAYER_RUN_H

#include "support.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace qvltest {

using Args = std::vector<std::string>;

// The qvl-player of this build.
const std::string &player_program();

// A test of the player in a private home (private_home()); play() runs it
// to its end with `args`, `env` applied and HOME set to that home.
class PlayerTest : public ::testing::Test {
protected:
	void SetUp() override { home = private_home(); }
	qvltest::Run play(Args args, Env env = {});

	std::string home;
};

// A run that must fail.
struct BadCase {
	const char *name;
	// The arguments, made in a folder of the case's own, given a track.
	Args (*args)(const std::string &dir, const std::string &track);
	int status;
	const char *message;  // a part of the one line
	const char *out = ""; // standard output
	Env env = {};
	bool without_gl = false; // on an X server of its own without OpenGL
	// Why the case cannot be made on this machine, or empty.
	std::string (*cannot_run)() = nullptr;
};

std::ostream &operator<<(std::ostream &o, const BadCase &c);
std::string case_name(const ::testing::TestParamInfo<BadCase> &i);

// Makes `c`'s arguments in `dir` (made first when missing) for `track`,
// looks at everything in `dir`, runs `run` with the arguments and checks
// what the user sees against `c`: the status, standard output, one line on
// standard error that starts "qvl-player: " and holds the message, and the
// folder exactly as it was (no file made, none changed, none left behind).
// A case that cannot run here is skipped, with the reason.
void expect_bad_run(const BadCase &c, const std::string &dir, const std::string &track,
                    const std::function<Run(const Args &)> &run);

// --- Tracks -----------------------------------------------------------------

// A FLAC at 44.1 kHz of `seconds` of a tone and noise, its header promising
// them all, cut to `fraction` of its bytes as a file cut short after it was
// opened is; `frames` is set to what libsndfile reads of it. Empty when it
// cannot be made.
std::string cut_flac(const std::string &path, double seconds, double fraction, long &frames);
// A moment of a track as the player says it, m:ss.t.
std::string clock_at(long frames, int rate);

} // namespace qvltest

#endif

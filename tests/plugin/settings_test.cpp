// SPDX-License-Identifier: GPL-2.0-or-later
// The settings record: loaded from defaults and the player's configuration
// file, saved back into it without disturbing anything else there.
#include <gtest/gtest.h>

#include "qvl.h"
#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <grp.h>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using qvltest::config_with;
using qvltest::fixture;
using qvltest::mode_of;
using qvltest::xmms_dir;

void set_record(float r, float g, float b, int sub)
{
	qvl_global_config = {r, g, b, sub};
}

std::string record()
{
	char buf[128];
	std::snprintf(buf, sizeof buf, "(%.9g, %.9g, %.9g, %d)", qvl_global_config.red, qvl_global_config.green,
	              qvl_global_config.blue, qvl_global_config.subdivision);
	return buf;
}

std::string record_of(float r, float g, float b, int sub)
{
	qvl_config saved = qvl_global_config;
	set_record(r, g, b, sub);
	std::string s = record();
	qvl_global_config = saved;
	return s;
}

std::vector<std::string> our_section(const char *r, const char *g, const char *b, const char *sub)
{
	return {"[Quorvale]", std::string("terrain_clr_0=") + r, std::string("terrain_clr_1=") + g,
	        std::string("terrain_clr_2=") + b, std::string("subdivision=") + sub};
}

// --- Loading -------------------------------------------------------------------

TEST(Load, DefaultsWithNoFile)
{
	qvltest::private_home();
	set_record(9, 9, 9, 9);
	qvl_read_config();
	EXPECT_EQ(qvl_global_config.red, 0.65f);
	EXPECT_EQ(qvl_global_config.green, 0.46f);
	EXPECT_EQ(qvl_global_config.blue, 0.14f);
	EXPECT_EQ(qvl_global_config.subdivision, 1);
}

struct LoadCase {
	const char *name;
	const char *file;
	float r, g, b;
	int sub;
};

void PrintTo(const LoadCase &c, std::ostream *o)
{
	*o << c.name;
}

class LoadFile : public testing::TestWithParam<LoadCase> {};

// The record starts from something else each time, so a load that skipped
// the defaults would show.
TEST_P(LoadFile, DefaultsThenTheFile)
{
	const LoadCase &c = GetParam();
	config_with(c.file);
	set_record(9, 9, 9, 9);
	qvl_read_config();
	EXPECT_EQ(record(), record_of(c.r, c.g, c.b, c.sub)) << "file:\n" << c.file;
}

const LoadCase load_cases[] = {
    {"OnlyGreen", "[Quorvale]\nterrain_clr_1=0.25\n", 0.65f, 0.25f, 0.14f, 1},
    {"AllFour", "[Quorvale]\nterrain_clr_0=0.1\nterrain_clr_1=0.2\nterrain_clr_2=0.3\nsubdivision=4\n", 0.1f, 0.2f,
     0.3f, 4},
    {"OutOfRange", "[Quorvale]\nterrain_clr_0=-3.5\nterrain_clr_1=7.25\nterrain_clr_2=0\nsubdivision=99\n", -3.5f,
     7.25f, 0.0f, 99},
    {"NegativeSubdivision", "[Quorvale]\nsubdivision=-5\n", 0.65f, 0.46f, 0.14f, -5},
    {"MalformedValuesKeepDefaults",
     "[Quorvale]\nterrain_clr_0=abc\nterrain_clr_1=\nterrain_clr_2=nan\nsubdivision=0.5x\n", 0.65f, 0.46f, 0.14f, 1},
    {"HugeValuesKeepDefaults", "[Quorvale]\nterrain_clr_0=1e999\nterrain_clr_2=inf\nsubdivision=1e999\n", 0.65f,
     0.46f, 0.14f, 1},
    {"KeysOfOtherSectionsIgnored", "terrain_clr_0=0.5\n[other]\nterrain_clr_1=0.5\nsubdivision=3\n", 0.65f, 0.46f,
     0.14f, 1},
    {"EmptyFile", "", 0.65f, 0.46f, 0.14f, 1},
};

INSTANTIATE_TEST_SUITE_P(Files, LoadFile, testing::ValuesIn(load_cases),
                         [](const testing::TestParamInfo<LoadCase> &p) { return std::string(p.param.name); });

TEST(Load, RealFileWithoutOurSectionGivesDefaults)
{
	config_with(fixture("player-alsa.conf"));
	set_record(9, 9, 9, 9);
	qvl_read_config();
	EXPECT_EQ(record(), record_of(0.65f, 0.46f, 0.14f, 1));
}

// Apply changes the live record only; a load (Cancel, or the plug-in
// started again) brings back what was saved.
TEST(Load, AfterApplyBringsBackTheSavedValues)
{
	qvltest::private_home();
	set_record(0.2f, 0.4f, 0.6f, 3);
	qvl_write_config();
	set_record(0.9f, 0.8f, 0.7f, 0);
	qvl_read_config();
	EXPECT_EQ(record(), record_of(0.2f, 0.4f, 0.6f, 3));
}

// --- Following another program's save ---------------------------------------

// The file as the plug-in loaded it, a colour applied here or not, then
// another program's save (Audacious's settings page, a second player, the
// player itself): at the next delivery the live record takes what that save
// changed of our section, and only that.
struct FollowCase {
	const char *name;
	bool applied;     // red 0.9 applied here and not saved
	const char *then; // the file another program then writes, or null: removes
	qvl_config live;  // the record after the follow
};

std::ostream &operator<<(std::ostream &o, const FollowCase &c)
{
	return o << c.name << (c.applied ? ", red 0.9 applied" : "") << ", then the file holds:\n"
	         << (c.then ? c.then : "(no file)");
}

class Follow : public testing::TestWithParam<FollowCase> {};

TEST_P(Follow, TakesWhatAnotherProgramChanged)
{
	const FollowCase &c = GetParam();
	const std::string path =
	    config_with("[x]\na=1\n[Quorvale]\nterrain_clr_0=0.2\nterrain_clr_1=0.4\nterrain_clr_2=0.6\nsubdivision=2\n");
	qvl_read_config();
	if (c.applied)
		qvl_global_config.red = 0.9f;
	// As another program saves: a new file renamed over the old one.
	if (c.then) {
		qvltest::write_file(path + ".new", c.then);
		ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
	} else {
		ASSERT_EQ(unlink(path.c_str()), 0);
	}
	qvl_follow_config();
	EXPECT_EQ(record(), record_of(c.live.red, c.live.green, c.live.blue, c.live.subdivision)) << c;
	// Once taken, the same file changes nothing again.
	qvl_global_config.blue = 0.125f;
	qvl_follow_config();
	EXPECT_EQ(qvl_global_config.blue, 0.125f) << "followed a file that did not change";
}

const FollowCase follow_cases[] = {
    {"GreenSaved", false, "[x]\na=1\n[Quorvale]\nterrain_clr_0=0.2\nterrain_clr_1=1\nterrain_clr_2=0.6\nsubdivision=2\n",
     {0.2f, 1.0f, 0.6f, 2}},
    {"GreenSavedOverAnApply", true,
     "[x]\na=1\n[Quorvale]\nterrain_clr_0=0.2\nterrain_clr_1=1\nterrain_clr_2=0.6\nsubdivision=2\n", {0.9f, 1.0f, 0.6f, 2}},
    {"RedSavedOverAnApply", true,
     "[x]\na=1\n[Quorvale]\nterrain_clr_0=0\nterrain_clr_1=0.4\nterrain_clr_2=0.6\nsubdivision=2\n", {0.0f, 0.4f, 0.6f, 2}},
    {"OnlyAnotherSection", true,
     "[x]\na=2\n[Quorvale]\nterrain_clr_0=0.2\nterrain_clr_1=0.4\nterrain_clr_2=0.6\nsubdivision=2\n", {0.9f, 0.4f, 0.6f, 2}},
    {"SectionGone", false, "[x]\na=1\n", {0.65f, 0.46f, 0.14f, 1}},
    // No file is no one's save: what is applied stays.
    {"FileRemoved", true, nullptr, {0.9f, 0.4f, 0.6f, 2}},
};

INSTANTIATE_TEST_SUITE_P(Saves, Follow, testing::ValuesIn(follow_cases),
                         [](const testing::TestParamInfo<FollowCase> &p) { return std::string(p.param.name); });

// --- Saving --------------------------------------------------------------------

TEST(Save, WithNoFileCreatesFolderAndFile)
{
	std::string dir = qvltest::private_home() + "/.xmms";
	ASSERT_NE(access(dir.c_str(), F_OK), 0);
	mode_t old_mask = umask(0);
	set_record(0.65f, 0.46f, 0.14f, 1);
	qvl_write_config();
	umask(old_mask);
	EXPECT_EQ(mode_of(dir), 0700u) << std::oct << "0" << mode_of(dir);
	EXPECT_EQ(mode_of(dir + "/config"), 0600u) << std::oct << "0" << mode_of(dir + "/config");
	std::string text = qvltest::read_file(dir + "/config");
	EXPECT_EQ(qvltest::filled_lines(text), our_section("0.65", "0.46", "0.14", "1")) << text;
}

struct SaveCase {
	const char *name;
	qvl_config values;
	const char *r, *g, *b, *sub; // as written
};

void PrintTo(const SaveCase &c, std::ostream *o)
{
	*o << c.name;
}

class SaveValues : public testing::TestWithParam<SaveCase> {};

// Written unchanged, without a range check, and loaded back to the same
// record.
TEST_P(SaveValues, WrittenAsTheyAreAndReadBack)
{
	const SaveCase &c = GetParam();
	std::string dir = xmms_dir();
	qvl_global_config = c.values;
	qvl_write_config();
	std::string text = qvltest::read_file(dir + "/config");
	EXPECT_EQ(qvltest::filled_lines(text), our_section(c.r, c.g, c.b, c.sub)) << text;
	set_record(9, 9, 9, 9);
	qvl_read_config();
	EXPECT_EQ(record(), record_of(c.values.red, c.values.green, c.values.blue, c.values.subdivision));
}

const SaveCase save_cases[] = {
    {"Defaults", {0.65f, 0.46f, 0.14f, 1}, "0.65", "0.46", "0.14", "1"},
    {"OutOfRange", {-3.5f, 7.25f, 0.0f, 99}, "-3.5", "7.25", "0", "99"},
    {"NegativeSubdivision", {1.0f, 0.5f, 1.0f / 3.0f, -5}, "1", "0.5", "0.33333334", "-5"},
};

INSTANTIATE_TEST_SUITE_P(Records, SaveValues, testing::ValuesIn(save_cases),
                         [](const testing::TestParamInfo<SaveCase> &p) { return std::string(p.param.name); });

// The save goes into the player's file, not a new one: its own lines come
// first (that the store keeps each of them as it was, and edits a section in
// place, is the store's to show).
TEST(Save, IntoThePlayersFile)
{
	std::string original = fixture("player-coverviewer.conf");
	ASSERT_FALSE(original.empty());
	std::string path = config_with(original);

	set_record(-3.5f, 7.25f, 0.5f, 99);
	qvl_write_config();
	std::string text = qvltest::read_file(path);
	ASSERT_GE(text.size(), original.size());
	EXPECT_EQ(text.substr(0, original.size()), original);
	EXPECT_EQ(qvltest::filled_lines(text.substr(original.size())), our_section("-3.5", "7.25", "0.5", "99"));
}

// A file that is there but cannot be read holds the player's settings and
// other plug-ins': the save leaves it alone rather than replacing it with
// our section alone. Root reads through any mode, so as root the save runs
// in a child that has become "nobody", in a folder where nobody could still
// replace the file if the save tried.
TEST(Save, UnreadableFileLeftAlone)
{
	std::string original = fixture("player-coverviewer.conf");
	std::string path = config_with(original);
	std::string home = path.substr(0, path.size() - std::strlen("/.xmms/config"));
	ASSERT_EQ(chmod(path.c_str(), 0), 0);
	set_record(0.1f, 0.2f, 0.3f, 2);

	if (geteuid() != 0) {
		ASSERT_NE(access(path.c_str(), R_OK), 0);
		qvl_write_config();
	} else {
		const uid_t nobody = 65534;
		ASSERT_EQ(chmod(home.c_str(), 0755), 0);
		ASSERT_EQ(chmod((home + "/.xmms").c_str(), 0777), 0);
		pid_t pid = fork();
		ASSERT_GE(pid, 0);
		if (pid == 0) {
			if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
				_exit(2);
			// Make sure the child really is shut out, and really could
			// replace the file: otherwise the test proves nothing.
			if (access(path.c_str(), R_OK) == 0 || access((home + "/.xmms").c_str(), W_OK) != 0)
				_exit(3);
			qvl_write_config();
			_exit(0);
		}
		int status = 0;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		ASSERT_TRUE(WIFEXITED(status)) << "child status " << status;
		ASSERT_EQ(WEXITSTATUS(status), 0) << "2: could not drop to nobody; 3: the file was readable or the folder "
		                                     "not writable for nobody";
	}

	struct stat st;
	ASSERT_EQ(stat(path.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0u);
	EXPECT_EQ(st.st_uid, geteuid());
	ASSERT_EQ(chmod(path.c_str(), 0600), 0);
	EXPECT_EQ(qvltest::read_file(path), original);
}

// --- Where the home folder is not a folder to write in ----------------------

// The probe's record after its load: the defaults.
const char defaults_line[] = "(0.649999976, 0.460000008, 0.140000001, 1)\n";
const char ours[] = "[Quorvale]\nterrain_clr_0=0.875\nterrain_clr_1=0.75\nterrain_clr_2=0.625\nsubdivision=3\n\n";

struct HomeCase {
	const char *name;
	// Prepares the scratch folder `s`; the HOME the probe gets (null:
	// none at all), and the folder it starts in.
	std::function<const char *(const std::string &s)> make;
	const char *loaded;                         // the record the probe prints
	std::map<std::string, std::string> added;   // what appears under the scratch folder
};

void PrintTo(const HomeCase &c, std::ostream *o)
{
	*o << c.name;
}

class Home : public testing::TestWithParam<HomeCase> {};

// The probe loads and saves under each HOME. Only an existing folder is a
// home: ~/.xmms is made in it, never the home itself or its parents; an
// empty or relative HOME means no file at all (not "/.xmms/config", not one
// in whatever folder the player started in); an unset HOME is GLib's
// business, which takes the user's entry (nobody's, "/nonexistent", here).
TEST_P(Home, OnlyAnExistingHomeGetsAFile)
{
	const HomeCase &c = GetParam();
	ASSERT_NE(access("/.xmms", F_OK), 0) << "/.xmms exists already: this case cannot tell";
	ASSERT_NE(access("/nonexistent", F_OK), 0) << "/nonexistent exists: this case cannot tell";
	// Open to nobody, for the case without HOME.
	ASSERT_EQ(chmod(qvltest::temp_dir().c_str(), 0755), 0);
	const std::string scratch = qvltest::temp_dir() + "/" + c.name;
	ASSERT_EQ(mkdir(scratch.c_str(), 0755), 0);
	const char *home = c.make(scratch);
	auto expected = qvltest::tree(scratch);
	for (const auto &e : c.added)
		expected[e.first] = e.second;

	// Started in the scratch folder; without HOME, as nobody, whose entry
	// names a home that is not there.
	std::vector<std::string> argv = {"sh", "-c", "cd \"$1\" && exec \"$2\"", "sh", scratch, QVL_CONFIG_PROBE};
	if (!home) {
		if (geteuid() != 0)
			GTEST_SKIP() << "becoming nobody needs root";
		argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
	}
	qvltest::Run run = qvltest::run_program(argv, {{"HOME", home ? std::optional<std::string>(home) : std::nullopt}});
	bool made_root_file = access("/.xmms", F_OK) == 0, made_nonexistent = access("/nonexistent", F_OK) == 0;
	if (made_root_file)
		system("rm -rf /.xmms");
	if (made_nonexistent)
		system("rm -rf /nonexistent");

	EXPECT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(run.out, c.loaded) << "HOME " << (home ? std::string("\"") + home + "\"" : "unset");
	EXPECT_EQ(run.err, "");
	EXPECT_FALSE(made_root_file) << "wrote /.xmms";
	EXPECT_FALSE(made_nonexistent) << "made the home folder /nonexistent";
	EXPECT_EQ(qvltest::listing(qvltest::tree(scratch)), qvltest::listing(expected));
}

std::string at(const std::string &s, const char *rel)
{
	return s + "/" + rel;
}

const HomeCase home_cases[] = {
    {"Empty", [](const std::string &) { return ""; }, defaults_line, {}},
    // A relative home whose file is there, as seen from the folder the
    // player starts in: still not read, nor written.
    {"Relative",
     [](const std::string &s) {
	     mkdir(at(s, "rel").c_str(), 0755);
	     mkdir(at(s, "rel/.xmms").c_str(), 0700);
	     qvltest::write_file(at(s, "rel/.xmms/config"), "[Quorvale]\nterrain_clr_0=0.1\n");
	     return "rel";
     },
     defaults_line, {}},
    {"Missing",
     [](const std::string &s) {
	     static std::string home;
	     home = at(s, "no/such/home");
	     return home.c_str();
     },
     defaults_line, {}},
    {"AFile",
     [](const std::string &s) {
	     static std::string home;
	     home = at(s, "file");
	     qvltest::write_file(home, "not a folder\n");
	     return home.c_str();
     },
     defaults_line, {}},
    {"UnsetAndTheUserEntryNamesNoFolder", [](const std::string &) -> const char * { return nullptr; }, defaults_line, {}},
    {"FolderWithoutXmms",
     [](const std::string &s) {
	     static std::string home;
	     home = at(s, "home");
	     mkdir(home.c_str(), 0755);
	     return home.c_str();
     },
     defaults_line, {{"home/.xmms", "folder 0700"}, {"home/.xmms/config", qvltest::file_entry(0600, ours)}}},
    {"FolderWithAFile",
     [](const std::string &s) {
	     static std::string home;
	     home = at(s, "home");
	     mkdir(home.c_str(), 0755);
	     mkdir((home + "/.xmms").c_str(), 0700);
	     qvltest::write_file(home + "/.xmms/config", "[Quorvale]\nterrain_clr_0=0.25\n");
	     chmod((home + "/.xmms/config").c_str(), 0644);
	     return home.c_str();
     },
     "(0.25, 0.460000008, 0.140000001, 1)\n",
     {{"home/.xmms/config",
       qvltest::file_entry(0644, "[Quorvale]\nterrain_clr_0=0.875\nterrain_clr_1=0.75\nterrain_clr_2=0.625\nsubdivision=3\n")}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, Home, testing::ValuesIn(home_cases),
                         [](const testing::TestParamInfo<HomeCase> &p) { return std::string(p.param.name); });

} // namespace

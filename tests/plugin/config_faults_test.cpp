// SPDX-License-Identifier: GPL-2.0-or-later
// The configuration file when a save goes wrong: the saving process killed
// at any moment, a write that runs out of room part-way, a folder or a file
// the user may not change, a path that leads to something other than a
// file, other programs writing at the same time. In each case the file left
// behind must be one the player can read, holding all it held, with either
// the old or the new values and never a mixture.
#include <cerrno>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <xmms/configfile.h>

#include "qvl.h"
#include "support.h"
#include "test_hooks.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Values {
	float red, green, blue;
	int subdivision;
};

const Values set_a = {0.125f, 0.25f, 0.375f, 1};
const Values set_b = {0.875f, 0.75f, 0.625f, 3};

using qvltest::dir_entries;
using qvltest::fixture;
using qvltest::xmms_dir;

void write_values(ConfigFile *cfg, const Values &v)
{
	xmms_cfg_write_float(cfg, "Quorvale", "terrain_clr_0", v.red);
	xmms_cfg_write_float(cfg, "Quorvale", "terrain_clr_1", v.green);
	xmms_cfg_write_float(cfg, "Quorvale", "terrain_clr_2", v.blue);
	xmms_cfg_write_int(cfg, "Quorvale", "subdivision", v.subdivision);
}

// What the file's four values read as, or -1 for subdivision when any of
// them is missing.
Values read_values(ConfigFile *cfg)
{
	Values v = {0, 0, 0, -1};
	bool all = xmms_cfg_read_float(cfg, "Quorvale", "terrain_clr_0", &v.red) &&
	           xmms_cfg_read_float(cfg, "Quorvale", "terrain_clr_1", &v.green) &&
	           xmms_cfg_read_float(cfg, "Quorvale", "terrain_clr_2", &v.blue) &&
	           xmms_cfg_read_int(cfg, "Quorvale", "subdivision", &v.subdivision);
	if (!all)
		v.subdivision = -1;
	return v;
}

bool same(const Values &x, const Values &y)
{
	return x.red == y.red && x.green == y.green && x.blue == y.blue && x.subdivision == y.subdivision;
}

// Opens `path`, writes `v`, saves it back; the save's result.
bool save(const std::string &path, const Values &v)
{
	ConfigFile *cfg = xmms_cfg_open_file(path.c_str());
	if (!cfg)
		return false;
	write_values(cfg, v);
	bool ok = xmms_cfg_write_file(cfg, path.c_str());
	xmms_cfg_free(cfg);
	return ok;
}

// The text of `path` after a save of `v`, and the file left as it was.
std::string text_after_save(const std::string &path, const Values &v)
{
	std::string before = qvltest::read_file(path);
	std::string scratch = path + "-scratch";
	qvltest::write_file(scratch, before);
	save(scratch, v);
	std::string after = qvltest::read_file(scratch);
	unlink(scratch.c_str());
	return after;
}

// ~/.xmms/config made from a fixture and saved once with set A; its path.
std::string config_from(const std::string &name)
{
	std::string path = qvltest::config_with(fixture(name));
	if (!save(path, set_a))
		throw std::runtime_error("cannot save " + path);
	return path;
}

std::string folder_of(const std::string &path)
{
	return path.substr(0, path.rfind('/'));
}

// A save writes "<name>.XXXXXX" beside the file and renames it.
bool is_temp_of(const std::string &entry, const std::string &name)
{
	if (entry.size() != name.size() + 7 || entry.compare(0, name.size() + 1, name + ".") != 0)
		return false;
	return std::all_of(entry.begin() + name.size() + 1, entry.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// A saver that a failed assertion leaves behind is killed all the same,
// or it would go on saving for ever.
struct Saver {
	pid_t pid = -1;
	~Saver()
	{
		if (pid > 0) {
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
	}
};

class SaveKilled : public testing::TestWithParam<const char *> {};

// The saver is a child that replaces one value set by the other for ever;
// it is killed at a random moment of its save cycle, 200 times, and the
// file checked after each kill. A save goes to a new file renamed over the
// old one, so whatever the moment the file is whole.
TEST_P(SaveKilled, FileIsAlwaysTheOldOrTheNew)
{
	const std::string original = fixture(GetParam());
	ASSERT_FALSE(original.empty());
	const std::string path = config_from(GetParam());
	const std::string dir = folder_of(path);

	const std::string text_a = qvltest::read_file(path);
	const std::string text_b = text_after_save(path, set_b);
	ASSERT_EQ(text_a.compare(0, original.size(), original), 0) << "a save lost lines of the fixture";
	ASSERT_EQ(text_b.compare(0, original.size(), original), 0) << "a save lost lines of the fixture";
	ASSERT_NE(text_a, text_b);
	{
		std::string scratch = dir + "/b";
		qvltest::write_file(scratch, text_b);
		ASSERT_TRUE(save(scratch, set_a));
		ASSERT_EQ(qvltest::read_file(scratch), text_a) << "B then A does not give A back";
		unlink(scratch.c_str());
	}

	// Kill moments spread over about two save cycles, measured here.
	auto t0 = std::chrono::steady_clock::now();
	for (int i = 0; i < 10; i++)
		save(path, i % 2 ? set_a : set_b);
	long cycle_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
	                    .count() / 10;
	ASSERT_EQ(qvltest::read_file(path), text_a);

	unsigned seed = std::random_device{}();
	SCOPED_TRACE("seed " + std::to_string(seed) + ", save cycle " + std::to_string(cycle_us) + " us");
	std::mt19937 rng(seed);
	std::uniform_int_distribution<long> delay(0, 2 * std::max(cycle_us, 50L));
	std::uniform_int_distribution<int> saves_first(0, 1);

	const int rounds = 200;
	int seen_a = 0, seen_b = 0;
	size_t leftovers = 0;
	for (int round = 0; round < rounds; round++) {
		int done[2];
		ASSERT_EQ(pipe(done), 0);
		Saver saver;
		pid_t pid = saver.pid = fork();
		ASSERT_GE(pid, 0);
		if (pid == 0) {
			close(done[0]);
			// Each save writes the set the file does not hold.
			for (;;) {
				ConfigFile *cfg = xmms_cfg_open_file(path.c_str());
				if (!cfg)
					_exit(2);
				Values now = read_values(cfg);
				write_values(cfg, same(now, set_a) ? set_b : set_a);
				if (!xmms_cfg_write_file(cfg, path.c_str()))
					_exit(3);
				xmms_cfg_free(cfg);
				if (write(done[1], "s", 1) != 1)
					_exit(4);
			}
		}
		close(done[1]);
		char c;
		for (int n = saves_first(rng); n > 0; n--)
			ASSERT_EQ(read(done[0], &c, 1), 1) << "the saver stopped";
		usleep(static_cast<useconds_t>(delay(rng)));
		kill(pid, SIGKILL);
		int status = 0;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		saver.pid = -1;
		close(done[0]);
		ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
		    << "round " << round << ": the saver ended by itself, status " << status
		    << " (2: could not open, 3: could not save, 4: pipe)";

		std::string text = qvltest::read_file(path);
		ConfigFile *cfg = xmms_cfg_open_file(path.c_str());
		ASSERT_TRUE(cfg) << "round " << round << ": the file does not open";
		Values v = read_values(cfg);
		xmms_cfg_free(cfg);
		ASSERT_TRUE(text == text_a || text == text_b)
		    << "round " << round << ": the file is neither the old nor the new text:\n"
		    << text;
		ASSERT_TRUE(same(v, text == text_a ? set_a : set_b)) << "round " << round;
		(text == text_a ? seen_a : seen_b)++;

		// A kill between GLib's creating its new file and the rename leaves
		// that file behind (empty, space reserved but unwritten, or written
		// and not yet renamed), one per such kill; nothing else may appear.
		leftovers = 0;
		for (const std::string &e : dir_entries(dir)) {
			if (e == "config")
				continue;
			ASSERT_TRUE(is_temp_of(e, "config")) << "round " << round << ": stray file " << e;
			leftovers++;
		}
	}
	EXPECT_LE(leftovers, size_t(rounds)) << "more unfinished files than kills";
	std::printf("%d kills: %d times the one set, %d times the other; %zu unfinished temporary files left\n", rounds,
	            seen_a, seen_b, leftovers);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SaveKilled, testing::Values("player-alsa.conf", "player-coverviewer.conf"),
                         [](const testing::TestParamInfo<const char *> &p) {
	                         std::string n = p.param;
	                         return n.substr(n.find('-') + 1, n.find('.') - n.find('-') - 1);
                         });

// --- A write that runs out of room ----------------------------------------

// The file-size limit stops the new file at `limit` bytes: the write fails
// there (SIGXFSZ ignored, so it fails with EFBIG instead of killing).
struct LimitCase {
	const char *name;
	double share; // the limit: this share of the new text's size,
	long minus;   // less this many bytes
	bool saved;
};

std::ostream &operator<<(std::ostream &o, const LimitCase &c)
{
	return o << c.name;
}

class SaveOutOfRoom : public testing::TestWithParam<LimitCase> {};

TEST_P(SaveOutOfRoom, OldFileUntouched)
{
	const LimitCase &c = GetParam();
	const std::string path = config_from("player-coverviewer.conf");
	const std::string dir = folder_of(path);
	const std::string old_text = qvltest::read_file(path);
	const std::string new_text = text_after_save(path, set_b);
	rlim_t limit = rlim_t(c.share * double(new_text.size())) - rlim_t(c.minus);

	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		signal(SIGXFSZ, SIG_IGN);
		struct rlimit rl = {limit, limit};
		if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
			_exit(2);
		_exit(save(path, set_b) ? 1 : 0);
	}
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "status " << status;
	bool saved = WEXITSTATUS(status) == 1;
	EXPECT_EQ(saved, c.saved) << "limit " << limit << " bytes for a " << new_text.size()
	                          << "-byte file: expected the save to " << (c.saved ? "succeed" : "fail");
	EXPECT_EQ(qvltest::read_file(path), c.saved ? new_text : old_text);
	EXPECT_EQ(dir_entries(dir), std::vector<std::string>{"config"}) << "a failed save left its new file";
}

// The last case shows that the limit, and not something else, is what
// makes the others fail.
const LimitCase limit_cases[] = {
    {"NoByte", 0, 0, false},
    {"HalfTheFile", 0.5, 0, false},
    {"OneByteShort", 1, 1, false},
    {"ExactlyEnough", 1, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Limits, SaveOutOfRoom, testing::ValuesIn(limit_cases),
                         [](const testing::TestParamInfo<LimitCase> &p) { return std::string(p.param.name); });

// --- A folder or a file the user may not change ---------------------------

struct ReadOnlyCase {
	const char *name;
	mode_t dir_mode, file_mode;
};

std::ostream &operator<<(std::ostream &o, const ReadOnlyCase &c)
{
	return o << c.name << std::oct << " (folder 0" << c.dir_mode << ", file 0" << c.file_mode << ")" << std::dec;
}

class ReadOnly : public testing::TestWithParam<ReadOnlyCase> {};

// Both the library's save (which reports FALSE) and the plug-in's (which
// reports nothing and prints nothing) leave the file as it was. Root writes
// through any mode, so as root the saves run in a child that has become
// "nobody", owner of the folder and the file.
TEST_P(ReadOnly, SaveFailsAndNothingIsLost)
{
	const ReadOnlyCase &c = GetParam();
	const std::string path = config_from("player-alsa.conf");
	const std::string dir = folder_of(path);
	const std::string home = folder_of(dir);
	const std::string old_text = qvltest::read_file(path);

	const bool root = geteuid() == 0;
	const uid_t nobody = 65534;
	if (root) {
		ASSERT_EQ(chmod(home.c_str(), 0755), 0);
		ASSERT_EQ(chown(dir.c_str(), nobody, nobody), 0);
		ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0);
	}
	ASSERT_EQ(chmod(path.c_str(), c.file_mode), 0);
	ASSERT_EQ(chmod(dir.c_str(), c.dir_mode), 0);
	qvl_global_config = {set_b.red, set_b.green, set_b.blue, set_b.subdivision};

	int out[2];
	ASSERT_EQ(pipe(out), 0);
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		close(out[0]);
		if (root && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0))
			_exit(2);
		// Really shut out, and really able to read the file: else the
		// case proves nothing.
		bool dir_writable = access(dir.c_str(), W_OK) == 0;
		bool file_writable = access(path.c_str(), W_OK) == 0;
		if (access(path.c_str(), R_OK) != 0 || (dir_writable && file_writable))
			_exit(3);
		if (save(path, set_b))
			_exit(4);
		dup2(out[1], 1);
		dup2(out[1], 2);
		qvl_write_config();
		_exit(0);
	}
	close(out[1]);
	std::string printed;
	char buf[256];
	ssize_t n;
	while ((n = read(out[0], buf, sizeof buf)) > 0)
		printed.append(buf, size_t(n));
	close(out[0]);
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	chmod(dir.c_str(), 0700);
	ASSERT_TRUE(WIFEXITED(status)) << c << ": status " << status;
	ASSERT_NE(WEXITSTATUS(status), 2) << "could not become nobody";
	ASSERT_NE(WEXITSTATUS(status), 3) << c << ": the file is not readable, or both folder and file are writable";
	EXPECT_NE(WEXITSTATUS(status), 4) << c << ": xmms_cfg_write_file reported success";
	EXPECT_EQ(printed, "") << c << ": the plug-in's save is not silent";
	EXPECT_EQ(qvltest::read_file(path), old_text) << c;
	struct stat st;
	ASSERT_EQ(stat(path.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, c.file_mode) << c;
	EXPECT_EQ(dir_entries(dir), std::vector<std::string>{"config"}) << c;
}

const ReadOnlyCase read_only_cases[] = {
    {"Folder", 0555, 0644},
    {"File", 0755, 0444},
    {"FolderAndFile", 0555, 0444},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReadOnly, testing::ValuesIn(read_only_cases),
                         [](const testing::TestParamInfo<ReadOnlyCase> &p) { return std::string(p.param.name); });

// --- Children ------------------------------------------------------------

struct Child {
	pid_t pid = -1;
	int report = -1;
};

// Runs `body` in a child that ends with what it returns, given the pipe to
// write its report to.
Child start(const std::function<int(int report)> &body)
{
	int out[2];
	if (pipe(out) != 0)
		return {};
	pid_t pid = fork();
	if (pid != 0) {
		close(out[1]);
		return {pid, out[0]};
	}
	close(out[0]);
	_exit(body(out[1]));
}

// Reads the child's report and waits for its end: true when it reported
// and exited with 0, else `why` says how it ended.
template <typename T>
bool finish(Child &child, T &report, std::string &why)
{
	ssize_t n = read(child.report, &report, sizeof report);
	close(child.report);
	int status = 0;
	waitpid(child.pid, &status, 0);
	child.pid = -1;
	if (WIFSIGNALED(status))
		why = WTERMSIG(status) == SIGALRM ? "outlived its watchdog" : "was killed by signal " + std::to_string(WTERMSIG(status));
	else if (WEXITSTATUS(status) != 0)
		why = "exited with " + std::to_string(WEXITSTATUS(status));
	else if (n != sizeof report)
		why = "reported nothing";
	else
		return true;
	return false;
}

Values live_record()
{
	return {qvl_global_config.red, qvl_global_config.green, qvl_global_config.blue, qvl_global_config.subdivision};
}

// --- Whatever the path leads to ---------------------------------------------

const Values defaults = {0.65f, 0.46f, 0.14f, 1};

// Set B as a save writes it.
#define OURS "[Quorvale]\nterrain_clr_0=0.875\nterrain_clr_1=0.75\nterrain_clr_2=0.625\nsubdivision=3\n"

// Builds the case in ~/.xmms (an empty folder); false when it cannot.
using Make = std::function<bool(const std::string &dir)>;

bool file(const std::string &path, const std::string &text, mode_t mode)
{
	qvltest::write_file(path, text);
	return chmod(path.c_str(), mode) == 0 && qvltest::read_file(path) == text;
}

bool link_to(const std::string &dir, const char *to)
{
	return symlink(to, (dir + "/config").c_str()) == 0;
}

bool unix_socket(const std::string &path)
{
	int fd = socket(AF_UNIX, SOCK_STREAM, 0);
	sockaddr_un addr = {};
	addr.sun_family = AF_UNIX;
	if (fd < 0 || path.size() >= sizeof addr.sun_path)
		return false;
	std::strcpy(addr.sun_path, path.c_str());
	bool ok = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
	close(fd);
	return ok;
}

// 17 MiB of comments after our section: too large to be a configuration.
std::string huge_text()
{
	std::string text = "[Quorvale]\nterrain_clr_0=0.1\n";
	std::string comment = "# " + std::string(77, 'x') + "\n";
	while (text.size() < (17u << 20))
		text += comment;
	return text;
}

struct PathCase {
	const char *name;
	Make make;
	Values loaded;       // what a load gives
	const char *changed; // the entry a save rewrites or makes, or null: none changes
	std::string text;    // what it then holds
	mode_t mode;         // and its mode
};

std::ostream &operator<<(std::ostream &o, const PathCase &c)
{
	return o << c.name;
}

class ConfigPath : public testing::TestWithParam<PathCase> {};

// Runs `step` in a child that a watchdog kills after `seconds`; the record
// after it.
bool in_child(unsigned seconds, const std::function<void()> &step, Values &after, std::string &why)
{
	Child child = start([&](int report) {
		alarm(seconds);
		step();
		alarm(0);
		Values v = live_record();
		return write(report, &v, sizeof v) == sizeof v ? 0 : 1;
	});
	return child.pid > 0 && finish(child, after, why);
}

std::string text_of(const Values &v)
{
	char buf[96];
	std::snprintf(buf, sizeof buf, "(%.9g, %.9g, %.9g, %d)", v.red, v.green, v.blue, v.subdivision);
	return buf;
}

// What the user does: Configure loads the file, OK saves. The load must come
// back within a second whatever the path holds (a watchdog kills it
// otherwise), and the save changes the one entry it may change, in the way
// expected, and nothing else under ~/.xmms; a save through the store alone,
// from an empty configuration, must do no more harm.
TEST_P(ConfigPath, LoadReturnsAndSaveChangesOnlyWhatItMay)
{
	const PathCase &c = GetParam();
	const std::string dir = xmms_dir();
	if (!c.make(dir)) {
		// Only root makes device nodes; the test command runs as the user
		// who calls it, who may use sudo for packages only.
		if (errno == EPERM && geteuid() != 0)
			GTEST_SKIP() << c << ": making a device node needs root";
		FAIL() << c << ": cannot build the case";
	}
	const auto before = qvltest::tree(dir);
	SCOPED_TRACE(std::string(c.name) + ", before:\n" + qvltest::listing(before));

	Values loaded = {}, unused = {};
	std::string why;
	ASSERT_TRUE(in_child(1, qvl_read_config, loaded, why)) << "the load " << why << " (1 s)";
	EXPECT_EQ(text_of(loaded), text_of(c.loaded)) << "loaded";

	auto expected = before;
	if (c.changed)
		expected[c.changed] = qvltest::file_entry(c.mode, c.text);
	auto save = [] {
		qvl_global_config = {set_b.red, set_b.green, set_b.blue, set_b.subdivision};
		qvl_write_config();
	};
	ASSERT_TRUE(in_child(10, save, unused, why)) << "the save " << why << " (10 s)";
	EXPECT_EQ(qvltest::listing(qvltest::tree(dir)), qvltest::listing(expected)) << "after the plug-in's save";

	ConfigFile *cfg = xmms_cfg_new();
	write_values(cfg, set_b);
	bool saved = xmms_cfg_write_file(cfg, (dir + "/config").c_str());
	xmms_cfg_free(cfg);
	EXPECT_EQ(saved, c.changed != nullptr) << "the store's save";
	EXPECT_EQ(qvltest::listing(qvltest::tree(dir)), qvltest::listing(expected)) << "after the store's save";
}

const PathCase path_cases[] = {
    {"NoFile", [](const std::string &) { return true; }, defaults, "config", OURS "\n", 0600},
    {"RegularFile", [](const std::string &d) { return file(d + "/config", "[a]\nx=1\n", 0640); }, defaults,
     "config", "[a]\nx=1\n\n" OURS "\n", 0640},
    {"LinkToFile",
     [](const std::string &d) {
	     return mkdir((d + "/dotfiles").c_str(), 0700) == 0 &&
	            file(d + "/dotfiles/xmms", "[Quorvale]\nterrain_clr_2=0.25\n", 0604) && link_to(d, "dotfiles/xmms");
     },
     {0.65f, 0.46f, 0.25f, 1}, "dotfiles/xmms",
     "[Quorvale]\nterrain_clr_2=0.625\nterrain_clr_0=0.875\nterrain_clr_1=0.75\nsubdivision=3\n", 0604},
    {"LinkToLinkToFile",
     [](const std::string &d) {
	     return file(d + "/real", "[a]\nx=1\n", 0600) && symlink((d + "/real").c_str(), (d + "/middle").c_str()) == 0 &&
	            link_to(d, "middle");
     },
     defaults, "real", "[a]\nx=1\n\n" OURS "\n", 0600},
    {"DanglingLink",
     [](const std::string &d) { return mkdir((d + "/dotfiles").c_str(), 0700) == 0 && link_to(d, "dotfiles/xmms"); },
     defaults, "dotfiles/xmms", OURS "\n", 0600},
    {"DanglingLinkIntoNoFolder", [](const std::string &d) { return link_to(d, "nowhere/xmms"); }, defaults, nullptr,
     "", 0},
    {"LinkToItself", [](const std::string &d) { return link_to(d, "config"); }, defaults, nullptr, "", 0},
    {"LinkToFifo", [](const std::string &d) { return mkfifo((d + "/fifo").c_str(), 0644) == 0 && link_to(d, "fifo"); },
     defaults, nullptr, "", 0},
    // A device node of its own (the null device's numbers) in the scratch
    // folder: the system's own is never at risk. Needs root.
    {"LinkToDevice",
     [](const std::string &d) {
	     return mknod((d + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 && chmod((d + "/null").c_str(), 0666) == 0 &&
	            link_to(d, "null");
     },
     defaults, nullptr, "", 0},
    {"LinkToZeroDevice",
     [](const std::string &d) {
	     return mknod((d + "/zero").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0 && link_to(d, "zero");
     },
     defaults, nullptr, "", 0},
    {"LinkToFolder", [](const std::string &d) { return mkdir((d + "/folder").c_str(), 0755) == 0 && link_to(d, "folder"); },
     defaults, nullptr, "", 0},
    {"LinkToSocket", [](const std::string &d) { return unix_socket(d + "/socket") && link_to(d, "socket"); }, defaults,
     nullptr, "", 0},
    {"Fifo", [](const std::string &d) { return mkfifo((d + "/config").c_str(), 0600) == 0; }, defaults, nullptr, "", 0},
    {"Folder", [](const std::string &d) { return mkdir((d + "/config").c_str(), 0700) == 0; }, defaults, nullptr, "", 0},
    {"Over16MiB", [](const std::string &d) { return file(d + "/config", huge_text(), 0600); }, defaults, nullptr, "", 0},
    {"ByteOrderMark",
     [](const std::string &d) { return file(d + "/config", "\xEF\xBB\xBF[Quorvale]\nterrain_clr_0=0.1\n\n[a]\nx=1\n", 0644); },
     {0.1f, 0.46f, 0.14f, 1}, "config",
     "\xEF\xBB\xBF[Quorvale]\nterrain_clr_0=0.875\nterrain_clr_1=0.75\nterrain_clr_2=0.625\nsubdivision=3\n\n[a]\nx=1\n",
     0644},
    {"WindowsLineEnds",
     [](const std::string &d) { return file(d + "/config", "[a]\r\nx=1\r\n[Quorvale]\r\nterrain_clr_1=0.2\r\n", 0600); },
     {0.65f, 0.2f, 0.14f, 1}, "config",
     "[a]\r\nx=1\r\n[Quorvale]\r\nterrain_clr_1=0.75\r\nterrain_clr_0=0.875\r\nterrain_clr_2=0.625\r\nsubdivision=3\r\n",
     0600},
    {"WindowsLineEndsNewSection", [](const std::string &d) { return file(d + "/config", "[a]\r\nx=1\r\n", 0600); },
     defaults, "config",
     "[a]\r\nx=1\r\n\r\n[Quorvale]\r\nterrain_clr_0=0.875\r\nterrain_clr_1=0.75\r\nterrain_clr_2=0.625\r\nsubdivision=3\r\n\r\n",
     0600},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConfigPath, testing::ValuesIn(path_cases),
                         [](const testing::TestParamInfo<PathCase> &p) { return std::string(p.param.name); });

// --- A save the user is told of ---------------------------------------------

// The user picks red in the dialog and presses OK where the save cannot be
// made. What they see: the player's message box with the reason in the
// system's words, and the dialog still open with the colour applied; the
// file is as it was. Once they put the cause right, OK again saves and
// closes the dialog.
struct RefusedCase {
	const char *name;
	Make make;          // builds the case in ~/.xmms
	bool as_user;       // a permission case: run as "nobody" under root
	const char *reason; // the system's text
	Make put_right;     // what the user then does about it, as that user
};

std::ostream &operator<<(std::ostream &o, const RefusedCase &c)
{
	return o << c.name;
}

// A configuration of the player's, 20 bytes short of the 16 MiB a file may
// have: it loads, but our section added would pass the bound.
std::string nearly_16_mib()
{
	std::string text = "[a]\nx=1\n";
	const size_t size = (16u << 20) - 20;
	std::string comment = "# " + std::string(77, 'x') + "\n";
	while (text.size() + comment.size() <= size)
		text += comment;
	return text + std::string(size - text.size() - 1, '#') + "\n";
}

bool writable(const std::string &dir)
{
	return chmod(dir.c_str(), 0700) == 0;
}

bool unlink_config(const std::string &dir)
{
	return unlink((dir + "/config").c_str()) == 0;
}

struct SeenOnScreen {
	int boxes = 0, dialogs = 0; // shown windows of each title
	char text[256] = {};         // the box's text
	float red = -1;              // the live record's red
	bool unchanged = false;      // ~/.xmms as it was before the OK
	int boxes_again = -1;        // shown boxes after OK was pressed once more, the cause still there
	int dialogs_after = -1;      // shown dialogs after the cause was put right and OK pressed again
	int boxes_after = -1;        // shown boxes then
	float saved_red = -1;        // red in the file then
};

class SaveRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(SaveRefused, TheUserIsToldWhyAndNothingIsLost)
{
	const RefusedCase &c = GetParam();
	const std::string dir = xmms_dir();
	if (!c.make(dir)) {
		if (errno == EPERM && geteuid() != 0)
			GTEST_SKIP() << c << ": making a device node needs root";
		FAIL() << c << ": cannot build the case";
	}
	const bool root = geteuid() == 0;
	const uid_t nobody = 65534;
	if (c.as_user && root) {
		const std::string home = folder_of(dir);
		ASSERT_EQ(chmod(home.c_str(), 0755), 0);
		for (const std::string &e : dir_entries(dir)) {
			ASSERT_EQ(lchown((dir + "/" + e).c_str(), nobody, nobody), 0);
		}
		ASSERT_EQ(chown(dir.c_str(), nobody, nobody), 0);
	}
	if (c.as_user) {
		ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
	}

	Child child = start([&](int report) {
		if (c.as_user && root && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0))
			return 2;
		if (!gtk_init_check(nullptr, nullptr))
			return 4;
		// As this user sees it, who may not read all of it.
		const std::string seen_before = qvltest::listing(qvltest::tree(dir));
		GtkWidget *dialog = qvl_create_prefs_dialog();
		if (!dialog)
			return 5;
		gtk_widget_show(dialog);
		GtkWidget *selector = nullptr;
		for (GtkWidget *w : qvltest::widget_tree(dialog))
			if (GTK_IS_COLOR_SELECTION(w))
				selector = w;
		GtkWidget *ok = qvltest::button_labelled(dialog, "OK");
		if (!selector || !ok)
			return 6;
		gdouble red[4] = {1, 0, 0, 0};
		gtk_color_selection_set_color(GTK_COLOR_SELECTION(selector), red);
		// The boxes the X server shows, once it shows every one that GTK
		// has made: GTK maps a box on its own time.
		auto boxes = [] {
			qvltest::OwnWindows w;
			for (int i = 0; i < 100; i++) {
				qvltest::pump_gtk();
				w = qvltest::own_windows("Settings not saved");
				if (w.shown == w.existing)
					break;
				g_usleep(20000);
			}
			return w.shown;
		};
		gtk_button_clicked(GTK_BUTTON(ok));
		SeenOnScreen seen;
		seen.boxes = boxes();
		seen.dialogs = qvltest::own_windows("Quorvale Preferences").shown;
		for (GtkWidget *box : qvltest::toplevels("Settings not saved"))
			for (GtkWidget *w : qvltest::widget_tree(box))
				if (GTK_IS_LABEL(w) && !GTK_IS_BUTTON(gtk_widget_get_parent(w)))
					g_strlcpy(seen.text, gtk_label_get_text(GTK_LABEL(w)), sizeof seen.text);
		seen.red = qvl_global_config.red;
		seen.unchanged = qvltest::listing(qvltest::tree(dir)) == seen_before;
		gtk_button_clicked(GTK_BUTTON(ok));
		seen.boxes_again = boxes();
		if (c.put_right(dir)) {
			gtk_button_clicked(GTK_BUTTON(ok));
			qvltest::pump_gtk();
			g_usleep(100000);
			qvltest::pump_gtk();
			seen.dialogs_after = qvltest::own_windows("Quorvale Preferences").shown;
			seen.boxes_after = boxes();
			if (ConfigFile *cfg = xmms_cfg_open_file((dir + "/config").c_str())) {
				xmms_cfg_read_float(cfg, "Quorvale", "terrain_clr_0", &seen.saved_red);
				xmms_cfg_free(cfg);
			}
		}
		return write(report, &seen, sizeof seen) == sizeof seen ? 0 : 1;
	});
	ASSERT_GT(child.pid, 0);
	SeenOnScreen seen;
	std::string why;
	bool reported = finish(child, seen, why);
	chmod(dir.c_str(), 0700);
	ASSERT_TRUE(reported) << c << ": the user's session " << why
	                      << " (2: could not become nobody, 4: no display, 5: no dialog, 6: no selector or OK)";
	const std::string expected = std::string("Could not save the settings in ~/.xmms/config: ") + c.reason;
	EXPECT_EQ(seen.boxes, 1) << c << ": message boxes shown";
	EXPECT_EQ(std::string(seen.text), expected) << c;
	EXPECT_EQ(seen.dialogs, 1) << c << ": the dialog went";
	EXPECT_EQ(seen.red, 1.0f) << c << ": the chosen colour is not applied";
	EXPECT_TRUE(seen.unchanged) << c << ": ~/.xmms changed";
	EXPECT_EQ(seen.boxes_again, 1) << c << ": message boxes shown after a second OK";
	EXPECT_EQ(seen.dialogs_after, 0) << c << ": put right, OK did not close the dialog";
	EXPECT_EQ(seen.boxes_after, 0) << c << ": put right and saved, a box still says not saved";
	EXPECT_EQ(seen.saved_red, 1.0f) << c << ": put right, OK did not save the colour";
}

const RefusedCase refused_cases[] = {
    {"FolderNotWritable", [](const std::string &d) { return file(d + "/config", "[a]\nx=1\n", 0644); }, true,
     "Permission denied", writable},
    {"NoFileAndFolderNotWritable", [](const std::string &) { return true; }, true, "Permission denied", writable},
    {"UnreadableFile", [](const std::string &d) { return file(d + "/config", "[a]\nx=1\n", 0644) &&
                                                         chmod((d + "/config").c_str(), 0) == 0; },
     true, "Permission denied",
     [](const std::string &d) { return writable(d) && chmod((d + "/config").c_str(), 0600) == 0; }},
    {"MergePasses16MiB", [](const std::string &d) { return file(d + "/config", nearly_16_mib(), 0600); }, false,
     "File too large", [](const std::string &d) { return truncate((d + "/config").c_str(), 8) == 0; }},
    {"LinkToDevice",
     [](const std::string &d) {
	     return mknod((d + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 && link_to(d, "null");
     },
     false, "No such device", unlink_config},
    {"LinkToFolder", [](const std::string &d) { return mkdir((d + "/folder").c_str(), 0755) == 0 && link_to(d, "folder"); },
     false, "Is a directory", unlink_config},
};

INSTANTIATE_TEST_SUITE_P(Cases, SaveRefused, testing::ValuesIn(refused_cases),
                         [](const testing::TestParamInfo<RefusedCase> &p) { return std::string(p.param.name); });

// --- Writers at the same time ---------------------------------------------

// The file as two players and another program share it: our section and
// the other program's beside a real player's.
const char other_section[] = "\n[Other]\ncount=";

// Another program, not built on the store: it reads the file, checks that
// its own count is the one it last wrote, writes the next, renames its new
// file into place, a number of times. With `lock` it first takes the lock
// the store documents, an exclusive flock(2) of the folder. Returns 1 when
// it found the file torn or short of its lines; reports how many of its
// updates it found undone.
int other_program(int report, const std::string &path, const std::string &original, int rewrites, bool lock)
{
	const std::string folder = folder_of(path), temporary = path + ".other";
	int lost = 0;
	bool torn = false;
	for (int i = 1; i <= rewrites; i++) {
		int fd = lock ? open(folder.c_str(), O_RDONLY | O_DIRECTORY) : -1;
		if (lock && (fd < 0 || flock(fd, LOCK_EX) != 0))
			return 2;
		std::string text = qvltest::read_file(path);
		size_t at = text.find(other_section);
		size_t ours = text.find("\n[Quorvale]\n");
		if (at == std::string::npos || ours == std::string::npos || text.find("\n[Quorvale]\n", ours + 1) != std::string::npos ||
		    text.compare(0, original.size(), original) != 0) {
			torn = true;
			break;
		}
		at += sizeof other_section - 1;
		size_t end = text.find('\n', at);
		if (std::stoi(text.substr(at, end - at)) != i - 1)
			lost++;
		text.replace(at, end - at, std::to_string(i));
		qvltest::write_file(temporary, text);
		if (rename(temporary.c_str(), path.c_str()) != 0)
			return 3;
		if (fd >= 0)
			close(fd);
		// A program that writes now and then, not one that holds the
		// lock as good as always.
		usleep(200);
	}
	return write(report, &lost, sizeof lost) == sizeof lost && !torn ? 0 : 1;
}

// A player whose user opens Configure, picks a colour and presses OK,
// `presses` times; its report is the record after its last OK. A save that
// finds the file changing under every attempt (another program that takes
// no lock) fails, says so and keeps the dialog open: the user closes the
// message and presses OK again.
int player(int report, int n, int presses)
{
	if (!gtk_init_check(nullptr, nullptr))
		return 4;
	for (int i = 0; i < presses; i++) {
		GtkWidget *dialog = qvl_create_prefs_dialog();
		if (!dialog)
			return 5;
		gtk_widget_show(dialog);
		GtkWidget *selector = nullptr;
		for (GtkWidget *w : qvltest::widget_tree(dialog))
			if (GTK_IS_COLOR_SELECTION(w))
				selector = w;
		GList *buttons = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(dialog))));
		GtkWidget *ok = buttons ? GTK_WIDGET(buttons->data) : nullptr;
		g_list_free(buttons);
		if (!selector || !ok)
			return 6;
		gdouble colour[4] = {n ? 1.0 : 0.0, i / double(presses - 1), 0.5, 0};
		gtk_color_selection_set_color(GTK_COLOR_SELECTION(selector), colour);
		for (int tries = 0; qvl_test_prefs_dialog() && tries < 100; tries++) {
			gtk_button_clicked(GTK_BUTTON(ok));
			qvltest::pump_gtk();
			for (GtkWidget *box : qvltest::toplevels("Settings not saved"))
				gtk_widget_destroy(box);
		}
		if (qvl_test_prefs_dialog())
			return 7;
	}
	Values v = live_record();
	return write(report, &v, sizeof v) == sizeof v ? 0 : 1;
}

class Concurrent : public testing::TestWithParam<bool> {};

// Two players pressing OK 300 times each while another program rewrites its
// own section 3,000 times. Every save merges its four keys into the file
// as it is at that moment, under the lock, so when the other program takes
// the lock too, not one of its updates is undone. Without the lock the file
// is still never torn; what it loses is printed (a save can only undo a
// change that lands between its last look at the file and its rename).
TEST_P(Concurrent, NothingTornAndTheOtherProgramLosesNothingUnderTheLock)
{
	const bool lock = GetParam();
	const std::string original = fixture("player-alsa.conf");
	ASSERT_FALSE(original.empty());
	const std::string path = xmms_dir() + "/config";
	qvltest::write_file(path, original + other_section + "0\n");
	ASSERT_TRUE(save(path, set_a));
	const int presses = 300, rewrites = 3000;

	auto t0 = std::chrono::steady_clock::now();
	Child other = start([&](int report) { return other_program(report, path, original, rewrites, lock); });
	Child players[2] = {start([&](int report) { return player(report, 0, presses); }),
	                    start([&](int report) { return player(report, 1, presses); })};
	ASSERT_GT(other.pid, 0);
	ASSERT_TRUE(players[0].pid > 0 && players[1].pid > 0);
	Values last[2] = {};
	std::string why;
	for (int n = 0; n < 2; n++)
		EXPECT_TRUE(finish(players[n], last[n], why)) << "player " << n << " " << why
		                                             << " (4: no display, 5: no dialog, 6: no OK button, 7: OK never saved)";
	double players_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	int lost = -1;
	EXPECT_TRUE(finish(other, lost, why)) << "the other program " << why
	                                      << " (1: it found the file torn, 2: could not lock, 3: could not rename)";
	double other_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	std::printf("%s: %d of the other program's %d updates undone; the players took %.1f s, the other program %.1f s\n",
	            lock ? "with the lock" : "without the lock", lost, rewrites, players_s, other_s);
	if (lock) {
		EXPECT_EQ(lost, 0) << "updates of the other program undone";
	}

	std::string text = qvltest::read_file(path);
	EXPECT_EQ(text.compare(0, original.size(), original), 0) << "the player's own lines changed";
	if (lock) {
		EXPECT_NE(text.find(std::string(other_section) + std::to_string(rewrites) + "\n"), std::string::npos)
		    << "the other program's last count is not in the file";
	}
	ConfigFile *cfg = xmms_cfg_open_file(path.c_str());
	ASSERT_TRUE(cfg);
	Values v = read_values(cfg);
	xmms_cfg_free(cfg);
	EXPECT_TRUE(same(v, last[0]) || same(v, last[1]))
	    << "the file holds " << text_of(v) << ", the players last saved " << text_of(last[0]) << " and " << text_of(last[1]);
	EXPECT_EQ(dir_entries(folder_of(path)), std::vector<std::string>{"config"});
}

INSTANTIATE_TEST_SUITE_P(OtherProgram, Concurrent, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &p) { return p.param ? "TakesTheLock" : "TakesNoLock"; });

} // namespace

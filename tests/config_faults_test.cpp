// The configuration file when a save goes wrong: the saving process killed
// at any moment, a write that runs out of room part-way, a folder or a file
// the user may not change. In each case the file left behind must be one the
// player can read, holding all it held, with either the old or the new
// values and never a mixture.
#include <gtest/gtest.h>
#include <xmms/configfile.h>

#include "qvl.h"
#include "support.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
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

// GLib writes a save to "<name>.XXXXXX" beside the file and renames it.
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

} // namespace

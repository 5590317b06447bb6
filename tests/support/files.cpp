// SPDX-License-Identifier: GPL-2.0-or-later
// Files and folders of the tests' own (support.h, "Files").
#include "support.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sndfile.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace qvltest {

// Makes one home folder per process and empties its .xmms on every call, so each test that calls
// it starts without settings.
std::string private_home()
{
	static std::string home;
	if (home.empty()) {
		gchar *dir = g_dir_make_tmp("qvl-home-XXXXXX", nullptr);
		if (!dir)
			throw std::runtime_error("cannot make a home folder");
		home = dir;
		g_free(dir);
		setenv("HOME", home.c_str(), 1);
		// GLib looks up the home folder once and remembers it. The first call here must therefore
		// come before anything else asks GLib for it.
		if (home != g_get_home_dir())
			throw std::runtime_error("GLib already read another HOME");
	}
	std::string xmms = home + "/.xmms";
	std::string cmd = "rm -rf '" + xmms + "'";
	if (std::system(cmd.c_str()) != 0)
		throw std::runtime_error("cannot empty " + xmms);
	return home;
}

std::string xmms_dir()
{
	// private_home has just removed the folder, so mkdir finds the name free. Whatever an earlier
	// call put there is gone.
	std::string dir = private_home() + "/.xmms";
	if (mkdir(dir.c_str(), 0700) != 0)
		throw std::runtime_error("cannot make " + dir);
	return dir;
}

// Starts from a fresh .xmms, so a test that needs other files there must add them after this call.
std::string config_with(const std::string &text)
{
	std::string path = xmms_dir() + "/config";
	write_file(path, text);
	return path;
}

std::string fixture(const std::string &name)
{
	return read_file(std::string(QVL_FIXTURES) + "/xmms-config/" + name);
}

// The same folder serves the whole process and is not emptied between calls, so tests sharing it
// need distinct file names.
std::string temp_dir()
{
	static std::string dir;
	if (dir.empty()) {
		gchar *d = g_dir_make_tmp("qvl-test-XXXXXX", nullptr);
		if (!d)
			throw std::runtime_error("cannot make a temporary folder");
		dir = d;
		g_free(d);
	}
	return dir;
}

// A file that cannot be opened reads as empty text, the same as an empty file.
std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream s;
	s << in.rdbuf();
	return s.str();
}

void write_file(const std::string &path, const std::string &text)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << text;
}

// `samples` are interleaved, one value per channel in turn. Returns true only if every whole frame
// was written and the file closed without error.
bool write_sound(const std::string &path, int format, int channels, int rate, const std::vector<float> &samples)
{
	SF_INFO info = {};
	info.samplerate = rate;
	info.channels = channels;
	info.format = format;
	SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
	if (!f)
		return false;
	// libsndfile would clip floats on the way in.
	if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT)
		sf_command(f, SFC_SET_CLIPPING, nullptr, SF_FALSE);
	// Rounds down: 5 samples in stereo make 2 frames, and the last sample is left out.
	const sf_count_t frames = sf_count_t(samples.size()) / channels;
	bool whole = sf_writef_float(f, samples.data(), frames) == frames;
	// The close stands first so that it also happens after a short write.
	return sf_close(f) == 0 && whole;
}

std::vector<std::string> filled_lines(const std::string &text)
{
	std::vector<std::string> out;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		if (!line.empty())
			out.push_back(line);
	return out;
}

// Follows symbolic links and gives 0 when stat fails. The mask keeps the permission, set-id and
// sticky bits and drops the file type.
mode_t mode_of(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A folder that cannot be opened gives an empty list.
std::vector<std::string> dir_entries(const std::string &dir)
{
	std::vector<std::string> names;
	if (DIR *d = opendir(dir.c_str())) {
		while (dirent *e = readdir(d))
			if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
				names.push_back(e->d_name);
		closedir(d);
	}
	// readdir promises no order, so sorting makes results comparable.
	std::sort(names.begin(), names.end());
	return names;
}

namespace {

// Drops the file type bits: 0100644 becomes "0644".
std::string octal(unsigned mode)
{
	char buf[16];
	std::snprintf(buf, sizeof buf, "0%o", mode & 07777);
	return buf;
}

// Adds one entry per name below `dir`, keyed by its path from the top, such as "a/b". Pipes,
// sockets and devices are described from lstat alone, as opening a pipe to read could block.
void describe(const std::string &dir, const std::string &rel, std::map<std::string, std::string> &out)
{
	for (const std::string &name : dir_entries(dir)) {
		std::string path = dir + "/" + name, key = rel + name;
		struct stat st;
		std::string &d = out[key];
		// lstat does not follow links, so a link to a parent folder cannot make the recursion
		// endless.
		if (lstat(path.c_str(), &st) != 0) {
			d = "vanished";
		} else if (S_ISLNK(st.st_mode)) {
			// readlink adds no terminator; the zeroed buffer and the byte held back supply it.
			char to[4096] = {};
			ssize_t n = readlink(path.c_str(), to, sizeof to - 1);
			d = std::string("link -> ") + (n > 0 ? to : "?");
		} else if (S_ISREG(st.st_mode)) {
			d = file_entry(st.st_mode, read_file(path));
		} else if (S_ISDIR(st.st_mode)) {
			d = "folder " + octal(st.st_mode);
			describe(path, key + "/", out);
		} else if (S_ISFIFO(st.st_mode)) {
			d = "fifo " + octal(st.st_mode);
		} else if (S_ISSOCK(st.st_mode)) {
			d = "socket " + octal(st.st_mode);
		} else {
			d = std::string(S_ISCHR(st.st_mode) ? "char device " : "block device ") + octal(st.st_mode) + " " +
			    std::to_string(major(st.st_rdev)) + "," + std::to_string(minor(st.st_rdev));
		}
	}
}

} // namespace

// The top folder itself gets no entry, so an empty one gives an empty map.
std::map<std::string, std::string> tree(const std::string &dir)
{
	std::map<std::string, std::string> out;
	describe(dir, "", out);
	return out;
}

std::string file_entry(unsigned mode, const std::string &text)
{
	std::string d = "file " + octal(mode) + " ";
	// Long contents are cut down to size and hash. std::hash need only agree within one run, so
	// these entries should not be stored as expected values.
	if (text.size() > 400)
		return d + std::to_string(text.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(text));
	d += "\"";
	// Unsigned, so that a byte such as 0xE9 prints as \xE9; a negative char would widen to eight
	// digits and overrun `esc`.
	for (unsigned char c : text) {
		char esc[8];
		if (c == '\n')
			std::strcpy(esc, "\\n");
		else if (c == '\r')
			std::strcpy(esc, "\\r");
		else if (c < 32 || c > 126 || c == '"' || c == '\\')
			std::snprintf(esc, sizeof esc, "\\x%02X", c);
		else
			std::snprintf(esc, sizeof esc, "%c", c);
		d += esc;
	}
	return d + "\"";
}

std::string listing(const std::map<std::string, std::string> &tree)
{
	std::string s;
	for (const auto &e : tree)
		s += "  " + e.first + ": " + e.second + "\n";
	return s;
}

} // namespace qvltest

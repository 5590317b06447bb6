// SPDX-License-Identifier: GPL-2.0-or-later
// The files the command line's names stand for (see inputs.h).
#include "inputs.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

namespace qvl {

namespace {

// The extensions of sound files, the ones a folder's tracks are told by.
// A folder of an album also holds its cover, its booklet, a rip's log and
// cue sheet, and often its own playlist (which would name the tracks a
// second time): none of those is a track, and none is worth a line. Video
// containers (.mp4, .mkv, .webm) play when named, but a folder's videos are
// not taken for its music.
const char *const audio_extensions[] = {
        "aac",  "ac3",  "aif", "aifc", "aiff", "alac", "amr", "ape", "au",  "caf", "dsf",  "dts",
        "eac3", "flac", "m4a", "m4b",  "mka",  "mp2",  "mp3", "mpc", "oga", "ogg", "opus", "ra",
        "shn",  "snd",  "spx", "tak",  "tta",  "voc",  "w64", "wav", "wma", "wv",
};

std::string lower_extension(const std::string &name)
{
	size_t dot = name.rfind('.');
	size_t slash = name.rfind('/');
	if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
		return "";
	gchar *lower = g_ascii_strdown(name.c_str() + dot + 1, -1);
	std::string extension = lower;
	g_free(lower);
	return extension;
}

bool is_audio_name(const std::string &name)
{
	std::string extension = lower_extension(name);
	return std::find_if(std::begin(audio_extensions), std::end(audio_extensions),
	                    [&](const char *e) { return extension == e; }) != std::end(audio_extensions);
}

// A folder or playlist already gone through, by its inode: a link back up
// the tree, or a playlist that lists itself, is gone through once.
using Seen = std::set<std::pair<dev_t, ino_t>>;

class Expansion {
public:
	Expansion(bool recursive, Inputs &inputs) : recursive_(recursive), inputs_(inputs) {}

	// A name given or listed; false with `error` for what cannot be gone
	// through.
	bool add(const std::string &name, std::string &error);
	// Each name given is gone through whole, also when given again.
	void next_name() { seen_.clear(); }

private:
	bool add_folder(const std::string &path, const GStatBuf &st, std::string &error);
	bool add_playlist(const std::string &path, const GStatBuf &st, std::string &error);

	bool recursive_;
	Inputs &inputs_;
	Seen seen_;
};

// The name a playlist's line stands for: an absolute name, a file: URI (as
// Audacious and VLC save them), or a name relative to the playlist's own
// folder. Empty, with `error`, for a URI of anything but a local file.
std::string entry_path(const std::string &line, const std::string &playlist, std::string &error)
{
	if (line.find("://") != std::string::npos) {
		gchar *path = g_filename_from_uri(line.c_str(), nullptr, nullptr);
		std::string result = path ? path : "";
		g_free(path);
		if (result.empty())
			error = "not a local file";
		return result;
	}
	if (g_path_is_absolute(line.c_str()))
		return line;
	gchar *dir = g_path_get_dirname(playlist.c_str());
	gchar *path = g_build_filename(dir, line.c_str(), nullptr);
	std::string result = path;
	g_free(path);
	g_free(dir);
	return result;
}

// A folder's entries sorted as people and file managers sort names: digits
// by their value, letters without regard to case.
struct Entry {
	std::string path, key;
	bool folder;
};

bool Expansion::add(const std::string &name, std::string &error)
{
	GStatBuf st;
	if (g_stat(name.c_str(), &st) != 0 || g_access(name.c_str(), R_OK) != 0) {
		error = name + ": cannot play: " + g_strerror(errno);
		return false;
	}
	if (S_ISDIR(st.st_mode))
		return add_folder(name, st, error);
	if (is_playlist(name) && S_ISREG(st.st_mode))
		return add_playlist(name, st, error);
	// Whether it is audio is for its source to say, when it opens.
	inputs_.tracks.push_back(name);
	return true;
}

bool Expansion::add_folder(const std::string &path, const GStatBuf &st, std::string &error)
{
	if (!seen_.insert({st.st_dev, st.st_ino}).second)
		return true;
	GError *gerror = nullptr;
	GDir *dir = g_dir_open(path.c_str(), 0, &gerror);
	if (!dir) {
		error = path + ": cannot play: " + gerror->message;
		g_error_free(gerror);
		return false;
	}
	std::vector<Entry> entries;
	while (const char *name = g_dir_read_name(dir)) {
		// Hidden files are no one's tracks: "._01.m4a" is the resource
		// fork a Mac leaves beside 01.m4a on a shared drive.
		if (name[0] == '.')
			continue;
		gchar *full = g_build_filename(path.c_str(), name, nullptr);
		GStatBuf entry;
		bool folder = g_stat(full, &entry) == 0 && S_ISDIR(entry.st_mode);
		if ((folder && recursive_) || (!folder && is_audio_name(name))) {
			// The key is made from the name as shown, so a name in
			// another encoding than UTF-8 still has its place, and
			// case-folded, as the C locale's collation would put
			// every capital first.
			gchar *shown = g_filename_display_name(name);
			gchar *folded = g_utf8_casefold(shown, -1);
			gchar *key = g_utf8_collate_key_for_filename(folded, -1);
			entries.push_back({full, key, folder});
			g_free(key);
			g_free(folded);
			g_free(shown);
		}
		g_free(full);
	}
	g_dir_close(dir);
	std::sort(entries.begin(), entries.end(),
	          [](const Entry &a, const Entry &b) { return a.key != b.key ? a.key < b.key : a.path < b.path; });
	for (const Entry &e : entries) {
		std::string why;
		// A subfolder that cannot be read is one part of the whole left
		// out, as a missing entry of a playlist is.
		if (!add(e.path, why))
			inputs_.skipped.push_back(why + "; skipped");
	}
	return true;
}

bool Expansion::add_playlist(const std::string &path, const GStatBuf &st, std::string &error)
{
	if (!seen_.insert({st.st_dev, st.st_ino}).second)
		return true;
	gchar *text = nullptr;
	gsize size = 0;
	GError *gerror = nullptr;
	if (!g_file_get_contents(path.c_str(), &text, &size, &gerror)) {
		error = path + ": cannot play: " + gerror->message;
		g_error_free(gerror);
		return false;
	}
	std::string content(text, size);
	g_free(text);
	// Windows' editors begin a UTF-8 file with a byte-order mark.
	if (content.compare(0, 3, "\xef\xbb\xbf") == 0)
		content.erase(0, 3);
	size_t start = 0;
	while (start < content.size()) {
		size_t end = content.find('\n', start);
		if (end == std::string::npos)
			end = content.size();
		std::string line = content.substr(start, end - start);
		start = end + 1;
		// Lines end in CR LF when written on Windows.
		while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
			line.pop_back();
		size_t first = line.find_first_not_of(" \t");
		// #EXTM3U, #EXTINF and every other comment.
		if (first == std::string::npos || line[first] == '#')
			continue;
		line.erase(0, first);
		std::string why;
		std::string entry = entry_path(line, path, why);
		if (entry.empty())
			inputs_.skipped.push_back(line + ": cannot play: " + why + " (listed in " + path +
			                          "); skipped");
		else if (!add(entry, why))
			inputs_.skipped.push_back(why + " (listed in " + path + "); skipped");
	}
	return true;
}

} // namespace

bool is_playlist(const std::string &name)
{
	std::string extension = lower_extension(name);
	return extension == "m3u" || extension == "m3u8";
}

bool expand_inputs(const std::vector<std::string> &names, bool recursive, Inputs &inputs, std::string &error)
{
	Expansion expansion(recursive, inputs);
	for (const std::string &name : names) {
		size_t before = inputs.tracks.size();
		expansion.next_name();
		if (!expansion.add(name, error))
			return false;
		if (inputs.tracks.size() > before)
			continue;
		// A folder or a playlist that stands for nothing is a mistake
		// of the line's, as a missing file is.
		if (is_playlist(name) && !g_file_test(name.c_str(), G_FILE_TEST_IS_DIR))
			error = name + ": cannot play: the playlist names no file that is there";
		else
			error = name + ": cannot play: no audio files in the folder" +
			        (recursive ? "" : " (--recursive goes into its subfolders)");
		return false;
	}
	return true;
}

} // namespace qvl

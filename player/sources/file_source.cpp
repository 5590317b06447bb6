// SPDX-License-Identifier: GPL-2.0-or-later
// Sound from a file, decoded by libsndfile as it plays.
#include "source.h"

#include "downmix.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sndfile.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace qvl {

namespace {

// Frames decoded per libsndfile call; the interleaved buffer for them is
// allocated once, at open.
constexpr long chunk = 2048;

// libsndfile opens a WAV whose data stops short of what its header
// declares and plays what is there; its log says "data : N (should be M)".
// A header that declares no length (0 or 0xFFFFFFFF, as streaming writers
// leave it) is not a cut.
bool cut_short(SNDFILE *file)
{
	char log[8192];
	sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
	for (const char *line = log; line && *line; line = std::strchr(line, '\n')) {
		if (*line == '\n')
			line++;
		unsigned long declared, actual;
		if (std::sscanf(line, "data : %lu (should be %lu)", &declared, &actual) == 2 &&
		    declared != 0 && declared != 0xFFFFFFFFul && actual < declared)
			return true;
	}
	return false;
}

// A tag as GTK and a video's container take it: valid UTF-8, without the
// spaces a tagger may leave around it.
std::string tag(SNDFILE *file, int which)
{
	const char *text = sf_get_string(file, which);
	if (!text)
		return "";
	gchar *valid = g_utf8_make_valid(text, -1);
	std::string tag = g_strstrip(valid);
	g_free(valid);
	return tag;
}

class FileSource : public Source {
public:
	FileSource(SNDFILE *file, const SF_INFO &info, std::string title, TrackTags tags)
		: file_(file), info_(info), title_(std::move(title)), tags_(std::move(tags)),
		  buffer_(size_t(chunk) * info.channels)
	{
	}
	~FileSource() override { sf_close(file_); }

	int rate() const override { return info_.samplerate; }
	int64_t length() const override { return info_.frames; }
	const std::string &title() const override { return title_; }
	const TrackTags &tags() const override { return tags_; }

	long read(float *stereo, long frames) override
	{
		long done = 0;
		while (done < frames) {
			sf_count_t got = sf_readf_float(file_, buffer_.data(), std::min(chunk, frames - done));
			if (got <= 0)
				break;
			to_stereo(buffer_.data(), info_.channels, int(got), stereo + 2 * done);
			done += got;
		}
		return done;
	}

	void rewind() override { sf_seek(file_, 0, SEEK_SET); }

private:
	SNDFILE *file_;
	SF_INFO info_;
	std::string title_;
	TrackTags tags_;
	std::vector<float> buffer_;
};

} // namespace

std::unique_ptr<Source> open_file_source(const std::string &path, std::string &error)
{
	GStatBuf st;
	if (g_stat(path.c_str(), &st) != 0) {
		error = path + ": cannot play: " + g_strerror(errno);
		return nullptr;
	}
	// Said plainly, before libsndfile would call either "not audio".
	if (S_ISDIR(st.st_mode)) {
		error = path + ": cannot play: " + g_strerror(EISDIR);
		return nullptr;
	}
	if (g_access(path.c_str(), R_OK) != 0) {
		error = path + ": cannot play: " + g_strerror(errno);
		return nullptr;
	}
	if (S_ISREG(st.st_mode) && st.st_size == 0) {
		error = path + ": cannot play: the file is empty";
		return nullptr;
	}
	SF_INFO info = {};
	SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
	if (!file) {
		// libsndfile's reasons end in a full stop; the line goes on
		// without it.
		std::string why = sf_strerror(nullptr);
		if (!why.empty() && why.back() == '.')
			why.pop_back();
		error = path + ": cannot play: not audio that libsndfile reads (" + why + ")";
		return nullptr;
	}
	if (cut_short(file))
		error = path + ": cannot play: the file is cut short (its header promises more audio)";
	else if (info.frames <= 0 || info.channels <= 0 || info.samplerate <= 0)
		error = path + ": cannot play: it holds no audio";
	if (!error.empty()) {
		sf_close(file);
		return nullptr;
	}
	TrackTags tags;
	tags.title = tag(file, SF_STR_TITLE);
	tags.artist = tag(file, SF_STR_ARTIST);
	tags.album = tag(file, SF_STR_ALBUM);
	// A name in another encoding than UTF-8 (a Latin-1 name from an old
	// disc) is shown with replacement characters, as GTK takes only UTF-8.
	gchar *name = g_filename_display_basename(path.c_str());
	std::string title = tags.title.empty() ? name : tags.title;
	g_free(name);
	return std::make_unique<FileSource>(file, info, title, tags);
}

} // namespace qvl

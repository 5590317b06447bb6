// SPDX-License-Identifier: GPL-2.0-or-later
/* A file the player makes for the user (a video, a picture), made so that
 * nothing the user had is lost on the way:
 *
 * - The name is followed through symbolic links to the file they lead to,
 *   and that file is the one written; the links stay.
 * - The new file is written under a short hidden name (".qvl-" and six
 *   characters, whatever the name asked for is) in that file's folder, and
 *   renamed over it once complete: whatever stops it early leaves the old
 *   file whole.
 * - A regular file there is replaced, and the new one gets its mode, unless
 *   it is read-only (not writable by the user, or with no write permission
 *   at all, a mark even root respects): that one only when `replace_read_only`
 *   says so. Anything else (a folder, a device, a FIFO) is never replaced.
 * - Another name of the same file (a hard link) keeps the old contents, as
 *   with every save by a rename: writing in place would leave a half-made
 *   file under every name when the writing fails.
 * - The folder is held open from open() to the end: renamed or moved
 *   meanwhile, the file still goes into it, and the temporary never stays.
 *
 * Lines of error are "NAME: WHAT: why", WHAT as given to open(). */
#ifndef QVL_PLAYER_OUTPUT_FILE_H
#define QVL_PLAYER_OUTPUT_FILE_H

#include <string>

namespace qvl {

class OutputFile {
public:
	OutputFile() = default;
	/* Discards a file not committed. */
	~OutputFile();
	OutputFile(const OutputFile &) = delete;
	OutputFile &operator=(const OutputFile &) = delete;

	/* Looks at what `name` leads to and makes the temporary file; false
	 * with one line in `error` when it may not or cannot be written. */
	bool open(const std::string &name, bool replace_read_only, const std::string &what, std::string &error);

	/* The temporary file, open for writing, or -1. */
	int fd() const { return fd_; }
	/* A path to the temporary that reaches it in the held folder whatever
	 * the folder is called now (one through /proc/self/fd where there is
	 * one), for libraries that open files by name and for unlink(2) from
	 * a signal handler; empty once there is no temporary. */
	const std::string &temp_path() const { return temp_path_; }

	/* Flushes the temporary to disk, gives it the old file's mode and
	 * renames it over the file; false with one line in `error`, the
	 * temporary removed. */
	bool commit(std::string &error);
	/* Removes the temporary, if there is one. */
	void discard();

	/* Where the file is now when its folder was moved or renamed after
	 * open(), else empty. */
	std::string moved_to() const;

private:
	std::string name_;            // as asked for, for messages
	std::string what_;
	std::string folder_, base_;   // of the file the name leads to
	std::string temp_, temp_path_;
	int dir_ = -1, fd_ = -1;
	int mode_ = -1;               // the old file's, or -1 for none
};

/* Whether two names lead to one file: by device and inode where both are
 * there, else by the names themselves, links followed and folders
 * resolved, so that a file not made yet is found under another spelling. */
bool same_file(const std::string &a, const std::string &b);

} // namespace qvl

#endif

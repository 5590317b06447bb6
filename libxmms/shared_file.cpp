// SPDX-License-Identifier: GPL-2.0-or-later
// Reading and replacing a file other programs share. The link rules, the
// size bound and the lock are described in shared_file.h.
#include "shared_file.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shared_file {

namespace {

// Beyond this many links the name is taken as a loop, as the kernel does.
const int most_links = 40;
// A writer that keeps the lock longer than this is taken as hung: the save
// goes on without the lock (the check before the rename still holds).
const long lock_wait_ms = 5000;
// Saves that find the file changed under them this often give up.
const int most_attempts = 10;

enum class Kind { missing, regular, other };

struct Target {
	std::string path; // the last name along the links
	Kind kind = Kind::missing;
};

std::string folder_of(const std::string &path)
{
	size_t slash = path.rfind('/');
	if (slash == std::string::npos)
		return ".";
	return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows `name` through its links, never opening what is at the end.
bool resolve(const char *name, Target &t)
{
	std::string path = name;
	for (int links = 0; links <= most_links; links++) {
		struct stat st;
		if (lstat(path.c_str(), &st) != 0) {
			if (errno != ENOENT)
				return false;
			t = {path, Kind::missing};
			return true;
		}
		if (!S_ISLNK(st.st_mode)) {
			t = {path, S_ISREG(st.st_mode) ? Kind::regular : Kind::other};
			return true;
		}
		char to[PATH_MAX];
		ssize_t n = readlink(path.c_str(), to, sizeof to);
		if (n <= 0 || size_t(n) == sizeof to) {
			if (n >= 0)
				errno = ENAMETOOLONG;
			return false;
		}
		std::string next(to, size_t(n));
		// A relative link is taken from the folder the link is in.
		if (next[0] != '/')
			next = (path.find('/') == std::string::npos ? std::string() : folder_of(path) + "/") + next;
		path = next;
	}
	errno = ELOOP;
	return false;
}

// The same file gives the same text here whichever name led to it.
std::string canonical(const std::string &path)
{
	char *real = realpath(folder_of(path).c_str(), nullptr);
	if (!real)
		return path;
	std::string folder = real;
	free(real);
	return (folder == "/" ? "" : folder) + "/" + path.substr(path.rfind('/') + 1);
}

// Why a name that leads to no regular file is neither read nor replaced:
// what the kernel says where it needs a regular file and finds a folder or
// something else (fallocate(2), for one).
int not_regular(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
}

enum class Got { text, missing, refused };

// O_NONBLOCK: should a FIFO or a device take the regular file's place
// after `resolve` looked, the open must not wait for a writer or a line;
// fstat then turns it away. O_NOFOLLOW: nor may a link take its place.
Got read_regular(const std::string &path, std::string &text, struct stat &st)
{
	int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0)
		return errno == ENOENT ? Got::missing : Got::refused;
	Got got = Got::refused;
	int error = 0;
	if (fstat(fd, &st) != 0)
		error = errno;
	else if (!S_ISREG(st.st_mode))
		error = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
	else if (st.st_size < 0 || size_t(st.st_size) > bound)
		error = EFBIG;
	else {
		// Read up to one byte past the bound, for a file still growing.
		text.resize(size_t(st.st_size) + 1);
		size_t have = 0;
		for (;;) {
			if (have == text.size()) {
				if (text.size() > bound) {
					error = EFBIG;
					break;
				}
				text.resize(std::min(text.size() * 2 + 4096, bound + 1));
			}
			ssize_t n = ::read(fd, &text[have], text.size() - have);
			if (n < 0 && errno == EINTR)
				continue;
			if (n < 0) {
				error = errno;
				break;
			}
			if (n == 0) {
				text.resize(have);
				got = Got::text;
				break;
			}
			have += size_t(n);
		}
	}
	close(fd);
	if (got != Got::text) {
		text.clear();
		errno = error;
	}
	return got;
}

long ms_since(const timespec &start)
{
	timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

// The folder open, and locked as far as the lock can be had; -1 when the
// folder cannot be opened (the save then fails at its temporary file, or
// goes on unlocked in a folder it may write but not read).
int lock_folder(const std::string &folder)
{
	int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	timespec start;
	clock_gettime(CLOCK_MONOTONIC, &start);
	// Polled rather than waited for, so that a program that never lets go
	// holds the save up for a while, not for ever. EWOULDBLOCK is the one
	// answer worth waiting on: a file system without flock says otherwise.
	while (flock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR) &&
	       ms_since(start) < lock_wait_ms)
		g_usleep(500);
	return fd;
}

} // namespace

bool write_all(int fd, const void *data, size_t size)
{
	const char *p = static_cast<const char *>(data);
	while (size > 0) {
		ssize_t n = write(fd, p, size);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			if (n == 0)
				errno = EIO;
			return false;
		}
		p += n;
		size -= size_t(n);
	}
	return true;
}

namespace {

// `text` in a new file "<path>.XXXXXX" beside `path`, with `mode` (set on
// the open file, so the umask takes nothing from it), flushed to disk when
// it is to replace a file (as GLib does: with no old file, a crash can lose
// nothing). Its name, or empty when that failed (nothing is left behind).
std::string write_temporary(const std::string &path, const std::string &text, mode_t mode, bool flush)
{
	std::string name = path + ".XXXXXX";
	int fd = g_mkstemp_full(&name[0], O_WRONLY | O_CLOEXEC, 0600);
	if (fd < 0)
		return {};
	bool ok = shared_file::write_all(fd, text.data(), text.size()) && fchmod(fd, mode) == 0 && (!flush || fsync(fd) == 0);
	int error = errno;
	if (close(fd) != 0 && ok) {
		ok = false;
		error = errno;
	}
	if (!ok) {
		unlink(name.c_str());
		errno = error;
		return {};
	}
	return name;
}

bool same_file(const struct stat &a, const struct stat &b)
{
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
	       a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Still what the new text was composed from? The bytes are compared as
// well: the file system may hand a new file the inode number of an old one,
// with the same size, within one tick of its clock. The last look, just
// before the rename, is the quickest one.
bool unchanged(const Target &t, const struct stat &seen, const std::string &text)
{
	std::string now;
	struct stat st;
	Got got = read_regular(t.path, now, st);
	if (t.kind == Kind::missing)
		return got == Got::missing && lstat(t.path.c_str(), &st) != 0 && errno == ENOENT;
	return got == Got::text && now == text && same_file(st, seen) && lstat(t.path.c_str(), &st) == 0 &&
	       same_file(st, seen);
}

} // namespace

bool read(const char *name, std::string &text, std::string &where)
{
	Target t;
	struct stat st;
	if (!name) {
		errno = EINVAL;
		return false;
	}
	if (!resolve(name, t))
		return false;
	if (t.kind != Kind::regular) {
		errno = t.kind == Kind::missing ? ENOENT : not_regular(t.path);
		return false;
	}
	if (read_regular(t.path, text, st) != Got::text)
		return false;
	where = canonical(t.path);
	return true;
}

bool follow_links(const char *name, std::string &path)
{
	Target t;
	if (!resolve(name, t))
		return false;
	path = t.path;
	return true;
}

bool replace(const char *name, const Compose &compose)
{
	Target first;
	if (!name) {
		errno = EINVAL;
		return false;
	}
	if (!resolve(name, first))
		return false;
	if (first.kind == Kind::other) {
		errno = not_regular(first.path);
		return false;
	}
	const std::string folder = folder_of(first.path);
	int folder_fd = lock_folder(folder);
	bool done = false;
	// Why the save gave up; a file that kept changing under every attempt
	// is busy, and may be saved again later.
	int error = EAGAIN;
	for (int attempt = 0; attempt < most_attempts && !done; attempt++) {
		if (attempt > 0)
			g_usleep(1000 * attempt);
		// Looked at afresh each time: while this save waited for the
		// lock, the file may have become something else.
		Target t;
		if (!resolve(name, t)) {
			error = errno;
			break;
		}
		if (t.kind == Kind::other) {
			error = not_regular(t.path);
			break;
		}
		if (folder_of(t.path) != folder)
			break;
		std::string now;
		struct stat seen = {};
		mode_t mode = 0600;
		if (t.kind == Kind::regular) {
			// A rename needs only the folder's permission, so it would
			// replace a file the user made read-only to keep it as it is.
			if (faccessat(AT_FDCWD, t.path.c_str(), W_OK, AT_EACCESS) != 0) {
				error = errno;
				break;
			}
			Got got = read_regular(t.path, now, seen);
			if (got == Got::missing)
				continue;
			if (got != Got::text) {
				error = errno;
				break;
			}
			mode = seen.st_mode & 07777;
		}
		std::string text;
		if (!compose(canonical(t.path), t.kind == Kind::regular ? &now : nullptr, text)) {
			error = ECANCELED;
			break;
		}
		if (text.size() > bound) {
			error = EFBIG;
			break;
		}
		const bool replacing = t.kind == Kind::regular;
		std::string temporary = write_temporary(t.path, text, mode, replacing);
		if (temporary.empty()) {
			error = errno;
			break;
		}
		if (!unchanged(t, seen, now)) {
			unlink(temporary.c_str());
			continue;
		}
		if (rename(temporary.c_str(), t.path.c_str()) != 0) {
			error = errno;
			unlink(temporary.c_str());
			break;
		}
		// The rename itself lasts only once the folder is on disk.
		if (replacing && folder_fd >= 0)
			fsync(folder_fd);
		done = true;
	}
	if (folder_fd >= 0)
		close(folder_fd);
	if (!done)
		errno = error;
	return done;
}

} // namespace shared_file

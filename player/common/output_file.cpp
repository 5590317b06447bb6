// SPDX-License-Identifier: GPL-2.0-or-later
// Making a user's file under a temporary name in a folder held open.
#include "output_file.h"

#include "shared_file.h"

#include <glib.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvl {

namespace {

std::string folder_of(const std::string &path)
{
	size_t slash = path.rfind('/');
	if (slash == std::string::npos)
		return ".";
	return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path)
{
	size_t slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a name leads to, its folder resolved; the name as it is when
// either cannot be found.
std::string resolved(const std::string &name)
{
	std::string path;
	if (!shared_file::follow_links(name.c_str(), path))
		return name;
	char *real = realpath(folder_of(path).c_str(), nullptr);
	if (!real)
		return path;
	std::string folder = real;
	free(real);
	return (folder == "/" ? "" : folder) + "/" + base_of(path);
}

} // namespace

OutputFile::~OutputFile()
{
	discard();
	if (dir_ >= 0)
		::close(dir_);
}

bool OutputFile::open(const std::string &name, bool replace_read_only, const std::string &what, std::string &error)
{
	name_ = name;
	what_ = what;
	int problem = 0;
	std::string target;
	struct stat st;
	if (!shared_file::follow_links(name.c_str(), target)) {
		problem = ELOOP;
	} else if (lstat(target.c_str(), &st) == 0) {
		if (S_ISDIR(st.st_mode)) {
			problem = EISDIR;
		} else if (!S_ISREG(st.st_mode)) {
			error = name + ": " + what + ": it is not a regular file";
			return false;
		} else if (!replace_read_only && access(target.c_str(), W_OK) != 0) {
			problem = errno;
		} else if (!replace_read_only && !(st.st_mode & 0222)) {
			// No one may write it: the user's mark, which root keeps too.
			problem = EACCES;
		}
		mode_ = int(st.st_mode & 07777);
	} else if (errno != ENOENT) {
		problem = errno;
	}
	// The name ends in a slash: a folder's, whatever is there.
	if (!problem && (target.empty() || target.back() == '/'))
		problem = EISDIR;
	if (!problem) {
		folder_ = folder_of(target);
		base_ = base_of(target);
		// O_PATH: a folder the user may write but not list is enough.
		dir_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
		if (dir_ < 0)
			problem = errno;
	}
	// The temporary's name has a fixed length, so that any name the
	// file system takes for the file itself is also one it takes.
	static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
	for (int attempt = 0; !problem && fd_ < 0; attempt++) {
		std::string temp = ".qvl-";
		for (int i = 0; i < 6; i++)
			temp += letters[g_random_int_range(0, sizeof letters - 1)];
		fd_ = openat(dir_, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
		if (fd_ >= 0)
			temp_ = temp;
		else if (errno != EEXIST || attempt == 100)
			problem = errno;
	}
	if (problem) {
		error = name + ": " + what + ": " + g_strerror(problem);
		return false;
	}
	std::string by_fd = "/proc/self/fd/" + std::to_string(dir_);
	temp_path_ = (access(by_fd.c_str(), F_OK) == 0 ? by_fd : folder_) + "/" + temp_;
	return true;
}

bool OutputFile::commit(std::string &error)
{
	int problem = fd_ < 0 ? EBADF : 0;
	// On the disk before it takes the name: a crash just after must not
	// leave an empty file where the old one was.
	if (!problem && (fsync(fd_) != 0 || (mode_ >= 0 && fchmod(fd_, mode_t(mode_)) != 0)))
		problem = errno;
	if (fd_ >= 0 && ::close(fd_) != 0 && !problem)
		problem = errno;
	fd_ = -1;
	if (!problem && renameat(dir_, temp_.c_str(), dir_, base_.c_str()) != 0)
		problem = errno;
	if (problem) {
		error = name_ + ": " + what_ + ": " + g_strerror(problem);
		discard();
		return false;
	}
	temp_.clear();
	temp_path_.clear();
	return true;
}

void OutputFile::discard()
{
	if (fd_ >= 0)
		::close(fd_);
	fd_ = -1;
	if (!temp_.empty())
		unlinkat(dir_, temp_.c_str(), 0);
	temp_.clear();
	temp_path_.clear();
}

std::string OutputFile::moved_to() const
{
	struct stat now, held;
	if (dir_ < 0 || fstat(dir_, &held) != 0)
		return {};
	if (stat(folder_.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino)
		return {};
	gchar *folder = g_file_read_link(("/proc/self/fd/" + std::to_string(dir_)).c_str(), nullptr);
	std::string where = folder ? std::string(folder) + "/" + base_ : std::string();
	g_free(folder);
	return where;
}

bool same_file(const std::string &a, const std::string &b)
{
	struct stat sa, sb;
	if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0)
		return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
	return resolved(a) == resolved(b);
}

} // namespace qvl

// SPDX-License-Identifier: GPL-2.0-or-later
// A small text file that several programs read and rewrite (the player's
// configuration file): read without ever blocking, replaced atomically,
// and only ever where a regular file is or may be.
//
// A name is followed through symbolic links to the last name along them;
// what is there decides:
//  - a regular file of at most shared_file_bound bytes is read, and
//    replaced by renaming a new file over it (its mode is kept);
//  - nothing there (a missing file, or a link that dangles) reads as no
//    file; a save creates a regular file of mode 0600 under the last name,
//    when its folder exists, and the links stay;
//  - anything else (a folder, a FIFO, a device, a socket, a loop of links,
//    a regular file larger than the bound, a file the caller may not
//    write) reads as no file and is never replaced.
//
// Writers that use this code (and other programs that follow the same
// rule) serialise on an exclusive flock(2) of the folder that holds the
// file, links followed: `flock ~/.xmms -c ...` from a shell.
#ifndef QVL_SHARED_FILE_H
#define QVL_SHARED_FILE_H

#include <cstddef>
#include <functional>
#include <string>

namespace shared_file {

const size_t bound = 16u << 20;

// The text of the regular file `name` leads to, and where that file is
// (its folder resolved, so two names of one file give the same path).
// False when it is not a regular file of at most `bound` bytes, or cannot
// be read; errno then says why (ENOENT for nothing there, EISDIR for a
// folder, ENODEV for anything else that is no regular file, EFBIG for one
// over the bound).
bool read(const char *name, std::string &text, std::string &where);

// Called with the file's path (as `read` gives it) and its text as it is
// now, or null when there is none; gives the new text, or false to give up.
using Compose = std::function<bool(const std::string &where, const std::string *now, std::string &out)>;

// Replaces the file `name` leads to with what `compose` makes of it. Under
// the folder's lock, reads the file, composes, writes the new text to a
// temporary file beside it (flushed to disk) and renames that over it, but
// only if the file is still as it was read (same file, size, modification
// time and bytes); else it does all of it again with the file as it is
// then, a few times at most. True when the new text is in place; else
// errno says why, as for `read`, and EFBIG for a new text over the bound,
// EAGAIN for a file that kept changing.
bool replace(const char *name, const Compose &compose);

// The last name along the symbolic links from `name` (`name` itself when it
// is none), by the rule above, never opening what is there; false for a
// loop of links or a link that cannot be read.
bool follow_links(const char *name, std::string &path);

// All of `size` bytes to `fd`, through interrupted and short writes; false
// with errno set when they cannot be (EIO for a write that took nothing).
bool write_all(int fd, const void *data, size_t size);

} // namespace shared_file

#endif

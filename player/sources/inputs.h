// SPDX-License-Identifier: GPL-2.0-or-later
/* What the names on the command line stand for: the files to play, in
 * order. A file stands for itself; a folder for its audio files, in the
 * order a file manager shows them ("track 2" before "track 10"), those of
 * its subfolders too only when asked; an .m3u or .m3u8 playlist for the
 * names it lists, each taken as a name on the command line would be.
 *
 * Nothing is opened as audio here: whether a file plays is for the source
 * that opens it to say. */
#ifndef QVL_PLAYER_INPUTS_H
#define QVL_PLAYER_INPUTS_H

#include <string>
#include <vector>

namespace qvl {

struct Inputs {
	std::vector<std::string> tracks; // the files, in the order to play them
	/* One line each for what a playlist or a subfolder names that is not
	 * there or cannot be read, which is left out; the rest plays. */
	std::vector<std::string> skipped;
};

/* True when `name` is a playlist by its extension (.m3u, .m3u8, in any
 * case). */
bool is_playlist(const std::string &name);

/* Expands `names`; false with one line in `error` for a name given that is
 * not there or cannot be read, and for a folder or playlist that yields no
 * file to play. With `recursive`, a folder's subfolders are gone through
 * too, each at its place among the folder's files. */
bool expand_inputs(const std::vector<std::string> &names, bool recursive, Inputs &inputs, std::string &error);

} // namespace qvl

#endif

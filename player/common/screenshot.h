// SPDX-License-Identifier: GPL-2.0-or-later
/* The plug-in's frames as it drew them, read from the back buffer at its
 * buffer swap (sdl_interpose.h) while a grab is armed. */
#ifndef QVL_PLAYER_SCREENSHOT_H
#define QVL_PLAYER_SCREENSHOT_H

#include <string>

namespace qvl {

/* Whether the next swaps keep their frame. Costs one read-back a frame. */
void arm_frame_grab(bool on);

/* At the swap: keeps the frame while a grab is armed. */
void grab_armed_frame();

/* Keeps a frame drawn elsewhere (a video's, by another process), as the
 * grab would have: width x height pixels of B, G, R, A, bottom row first. */
void keep_frame(const unsigned char *bgra, int width, int height);

/* The last frame grabbed, as an RGB PNG, made as an OutputFile (a
 * read-only file there replaced only with `replace_read_only`); false with
 * one line in `error` when none was grabbed or the file cannot be written. */
bool save_screenshot(const std::string &path, bool replace_read_only, std::string &error);

} // namespace qvl

#endif

/* The plug-in's frames as it drew them. The player defines the SDL buffer
 * swap itself (exported to the plug-in it loads), reads the back buffer
 * there while a grab is armed, then swaps through SDL's own function:
 * after a swap the frame is nowhere reliable to read back (OpenGL's front
 * buffer reads black under Mesa's software renderer, and the X window is
 * clipped by whatever covers it). */
#ifndef QVL_PLAYER_SCREENSHOT_H
#define QVL_PLAYER_SCREENSHOT_H

#include <string>

namespace qvl {

/* Whether the next swaps keep their frame. Costs one read-back a frame. */
void arm_frame_grab(bool on);

/* Called at every swap, before the grab, while the back buffer holds the
 * finished frame and the plug-in's GL context is current (null: none). */
void set_swap_hook(void (*hook)(void *data), void *data);

/* The last frame grabbed, as an RGB PNG, made as an OutputFile (a
 * read-only file there replaced only with `replace_read_only`); false with
 * one line in `error` when none was grabbed or the file cannot be written. */
bool save_screenshot(const std::string &path, bool replace_read_only, std::string &error);

} // namespace qvl

#endif

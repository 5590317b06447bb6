// SPDX-License-Identifier: GPL-2.0-or-later
/* What OpenGL can do in a dock's X window, asked of the X server, apart
 * from the toolkit's headers (Xlib's macros clash with Qt's names). */
#ifndef QVL_AUDACIOUS_GL_VISUAL_H
#define QVL_AUDACIOUS_GL_VISUAL_H

#include <string>

namespace qvl {
namespace dock {

/* Whether the X server of DISPLAY has GLX; when not, `why` says so. */
bool has_glx(std::string &why);
/* Whether OpenGL through GLX can draw into the X window `xid` (of the
 * display DISPLAY names) with a depth buffer of `depth` bits or more, for
 * the window's own visual, as SDL 1.2 will find it; when not, `why` says
 * why in a few words. */
bool depth_buffered(unsigned long xid, int depth, std::string &why);

} // namespace dock
} // namespace qvl

#endif

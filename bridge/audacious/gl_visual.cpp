// SPDX-License-Identifier: GPL-2.0-or-later
#include "gl_visual.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qvl {
namespace dock {

namespace {

int ignore_x_error(Display *, XErrorEvent *) { return 0; }

} // namespace

bool has_glx(std::string &why)
{
	why.clear();
	Display *d = XOpenDisplay(nullptr);
	int error_base, event_base;
	if (!d)
		why = "cannot open the X display";
	else if (!glXQueryExtension(d, &error_base, &event_base))
		why = "the X server has no GLX";
	if (d)
		XCloseDisplay(d);
	return why.empty();
}

// A connection of its own: the toolkit's may be XCB's rather than Xlib's,
// and is not ours to use.
bool depth_buffered(unsigned long xid, int depth, std::string &why)
{
	why.clear();
	Display *d = XOpenDisplay(nullptr);
	if (!d) {
		why = "cannot open the X display";
		return false;
	}
	// The window may be gone by the time the server answers: an error then
	// is an answer, not a reason to end Audacious as Xlib's default handler
	// would.
	XErrorHandler before = XSetErrorHandler(ignore_x_error);
	int error_base, event_base, gl = 0, bits = 0;
	XWindowAttributes a;
	XVisualInfo *info = nullptr;
	if (!glXQueryExtension(d, &error_base, &event_base)) {
		why = "the X server has no GLX";
	} else if (!XGetWindowAttributes(d, xid, &a)) {
		why = "its X window is gone";
	} else {
		XVisualInfo wanted;
		wanted.visualid = XVisualIDFromVisual(a.visual);
		int n = 0;
		info = XGetVisualInfo(d, VisualIDMask, &wanted, &n);
		if (!info || glXGetConfig(d, info, GLX_USE_GL, &gl) != 0 || !gl)
			why = "its visual has no OpenGL";
		else if (glXGetConfig(d, info, GLX_DEPTH_SIZE, &bits) != 0 || bits < depth)
			why = "its visual has no depth buffer";
	}
	if (info)
		XFree(info);
	XSync(d, False);
	XSetErrorHandler(before);
	XCloseDisplay(d);
	return why.empty();
}

} // namespace dock
} // namespace qvl

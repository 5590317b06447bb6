// SPDX-License-Identifier: GPL-2.0-or-later
// A plug-in's X errors caught during its calls, the host's handler around them.
#include "x_error_trap.h"

#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>

namespace qvl {

namespace {

XErrorHandler host_handler = nullptr;
XErrorHandler guest_handler = nullptr;
std::atomic<bool> trapping{false};
pthread_t trapping_thread;
// Written by the handler, which may make no X requests: the line is built
// from what Xlib knows without asking the server.
bool caught = false;
char caught_line[400];

// The name of an extension's request, from the extensions this display's
// client libraries set up (GLX among them); Xlib's own message is made the
// same way.
void request_name(Display *d, const XErrorEvent *e, char *out, int size)
{
	char number[32];
	if (e->request_code < 128) {
		std::snprintf(number, sizeof number, "%d", e->request_code);
		XGetErrorDatabaseText(d, "XRequest", number, "", out, size);
		if (!*out)
			std::snprintf(out, size, "request %d", e->request_code);
		return;
	}
	for (_XExtension *ext = d->ext_procs; ext; ext = ext->next) {
		if (ext->codes.major_opcode == e->request_code && ext->name) {
			char key[128];
			std::snprintf(key, sizeof key, "%s.%d", ext->name, e->minor_code);
			XGetErrorDatabaseText(d, "XRequest", key, "", out, size);
			if (!*out)
				std::snprintf(out, size, "%s request %d", ext->name, e->minor_code);
			return;
		}
	}
	std::snprintf(out, size, "request %d.%d", e->request_code, e->minor_code);
}

int trap(Display *d, XErrorEvent *e)
{
	if (!trapping || !pthread_equal(pthread_self(), trapping_thread))
		return host_handler ? host_handler(d, e) : 0;
	if (!caught) {
		caught = true;
		char text[160] = "", request[160] = "";
		XGetErrorText(d, e->error_code, text, sizeof text);
		request_name(d, e, request, sizeof request);
		std::snprintf(caught_line, sizeof caught_line, "%s in %s", text, request);
	}
	return 0;
}

} // namespace

void set_x_error_trap()
{
	caught = false;
	trapping_thread = pthread_self();
	host_handler = XSetErrorHandler(trap);
	trapping = true;
	if (guest_handler)
		XSetErrorHandler(guest_handler);
}

bool end_x_error_trap(std::string &error)
{
	XErrorHandler last = XSetErrorHandler(host_handler);
	trapping = false;
	if (last != trap)
		guest_handler = last;
	if (caught)
		error = caught_line;
	return caught;
}

void forget_guest_x_error_handler()
{
	guest_handler = nullptr;
}

} // namespace qvl

// SPDX-License-Identifier: GPL-2.0-or-later
// A plug-in's X errors inside its host's process: a record of the test's own
// whose callbacks make a failing X request (a window that does not exist
// mapped) on an X server of the test's own, called through the host's
// guest as the player and the Audacious bridge call it.
#include "guest.h"
#include "support.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <string>
#include <thread>

namespace {

// Where the record's failing request is made.
enum class Fault { none, init, render, other_thread, own_handler };

struct Case {
	const char *name;
	Fault fault;
	int reported;     // lines naming the X error
	int disables;     // disable_plugin calls
	int renders;      // deliveries that reached the record, of three
	int host_errors;  // errors the host's own handler got
};

std::ostream &operator<<(std::ostream &os, const Case &c) { return os << c.name; }

Display *display = nullptr;
Fault fault = Fault::none;
int renders = 0, disables = 0, host_errors = 0, own_errors = 0;

constexpr Window no_window = 0x7ffffff0;

void bad_request(Display *d)
{
	XMapWindow(d, no_window);
	XSync(d, False);
}

int host_handler(Display *, XErrorEvent *)
{
	++host_errors;
	return 0;
}

// A plug-in's own handler, as SDL 1.2 installs one: it lets BadWindow pass
// and hands the rest on.
XErrorHandler own_previous = nullptr;
int own_handler(Display *d, XErrorEvent *e)
{
	if (e->error_code == BadWindow) {
		++own_errors;
		return 0;
	}
	return own_previous(d, e);
}

void record_init()
{
	if (fault == Fault::own_handler)
		own_previous = XSetErrorHandler(own_handler);
	if (fault == Fault::init)
		bad_request(display);
}

void record_render(gint16[2][256])
{
	++renders;
	if (fault == Fault::render || fault == Fault::own_handler)
		bad_request(display);
	if (fault == Fault::other_thread) {
		// Another thread's request is none of the call's: its error goes
		// to the host's handler, as it would without the guest.
		std::thread t([] {
			Display *d = XOpenDisplay(DisplayString(display));
			bad_request(d);
			XCloseDisplay(d);
		});
		t.join();
	}
}

void record_disable(VisPlugin *) { ++disables; }

int count_of(const std::string &text, const std::string &what)
{
	int n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
		n++;
	return n;
}

class GuestXErrors : public ::testing::TestWithParam<Case> {};

TEST_P(GuestXErrors, CaughtSaidOnceAndSwitchedOff)
{
	const Case &c = GetParam();
	qvltest::Xvfb xvfb;
	ASSERT_TRUE(xvfb.ok());
	display = XOpenDisplay(xvfb.display().c_str());
	ASSERT_TRUE(display);
	fault = c.fault;
	renders = disables = host_errors = own_errors = 0;
	XSetErrorHandler(host_handler);

	VisPlugin vp{};
	vp.filename = const_cast<char *>("bad-x.so");
	vp.description = const_cast<char *>("bad X");
	vp.num_freq_chs_wanted = 2;
	vp.init = record_init;
	vp.render_freq = record_render;
	vp.disable_plugin = record_disable;
	gint16 freq[2][256] = {};
	std::string said;
	{
		qvl::Guest guest(&vp);
		testing::internal::CaptureStderr();
		guest.init();
		for (int i = 0; i < 3; i++)
			guest.render_freq(freq);
		guest.cleanup();
		said = testing::internal::GetCapturedStderr();
	}
	int reported = count_of(said, "bad-x.so: X error BadWindow (invalid Window parameter) in X_MapWindow; "
	                              "the plug-in is switched off");
	EXPECT_EQ(reported, c.reported) << "said:\n" << said;
	EXPECT_EQ(count_of(said, "X error"), c.reported) << "said:\n" << said;
	EXPECT_EQ(disables, c.disables);
	EXPECT_EQ(renders, c.renders);
	EXPECT_EQ(host_errors, c.host_errors);
	if (c.fault == Fault::own_handler) {
		EXPECT_EQ(own_errors, 3) << "the plug-in's own handler did not get its errors";
	}

	// The host's handler is the one in place, and gets the host's errors.
	XErrorHandler now = XSetErrorHandler(host_handler);
	EXPECT_EQ(now, host_handler) << "the host's handler is not back";
	bad_request(display);
	EXPECT_EQ(host_errors, c.host_errors + 1);
	XCloseDisplay(display);
}

INSTANTIATE_TEST_SUITE_P(Faults, GuestXErrors,
                         ::testing::Values(Case{"none", Fault::none, 0, 0, 3, 0},
                                           Case{"init", Fault::init, 1, 1, 0, 0},
                                           Case{"render", Fault::render, 1, 1, 1, 0},
                                           Case{"other_thread", Fault::other_thread, 0, 0, 3, 3},
                                           Case{"own_handler", Fault::own_handler, 0, 0, 3, 0}),
                         [](const ::testing::TestParamInfo<Case> &p) { return std::string(p.param.name); });

} // namespace

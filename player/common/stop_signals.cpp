// SPDX-License-Identifier: GPL-2.0-or-later
// Stop signals through a pipe into the main loop: a signal handler may do
// next to nothing, and GLib's own handlers (g_unix_signal_add) answer only
// when the main loop runs, which a blocked start-up never reaches. Every
// other signal that ends the program removes the unfinished file on its
// way. What a handler does here is limited to what is safe in one: flags,
// write(), unlinkat(), sigaction(), raise() and _exit().
#include "stop_signals.h"

#include <glib-unix.h>
#include <glib.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <pthread.h>
#include <unistd.h>

namespace qvl {

namespace {

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
// Whose default action ends the program, besides the stop signals, and
// which can be caught. SIGPIPE and SIGXFSZ are not among them: they are
// ignored, so that the write fails and says why.
constexpr int ending_signals[] = {
	SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT,
	// A crash's.
	SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS,
};

int wake[2] = {-1, -1};
void (*on_stop)(int, void *);
void *on_stop_data;
volatile sig_atomic_t handed; // the run takes the first signal
volatile sig_atomic_t caught; // the signal handed over, once

// What each ending signal did before: put back, so that it ends the
// program as it would have (or goes on to a handler that was there, such
// as a sanitizer's).
struct sigaction previous[NSIG];

// The unfinished file: its folder, open, so that removing it needs no
// path, and its name in there; and the line's name for it. The folder is
// -1 while any of it changes.
std::atomic<int> unfinished_dir{-1};
char unfinished_base[NAME_MAX + 1];
char unfinished_name[PATH_MAX];

// Appends `text` to the line being built in `line` (of `size` bytes).
void append(char *line, size_t size, const char *text)
{
	size_t used = std::strlen(line), more = std::strlen(text);
	if (used + more >= size)
		more = size - used - 1;
	std::memcpy(line + used, text, more);
	line[used + more] = '\0';
}

// "SIGINT", or "signal 40" for one without a name (the real-time ones).
void name_signal(int signal, char *out, size_t size)
{
	out[0] = '\0';
	if (const char *abbrev = sigabbrev_np(signal)) {
		append(out, size, "SIG");
		append(out, size, abbrev);
		return;
	}
	char digits[12];
	int n = 0;
	for (int v = signal; v > 0 && n < 11; v /= 10)
		digits[n++] = char('0' + v % 10);
	append(out, size, "signal ");
	char reversed[12];
	for (int i = 0; i < n; i++)
		reversed[i] = digits[n - 1 - i];
	reversed[n] = '\0';
	append(out, size, reversed);
}

// Removes the unfinished file, if there is one, and says so in one line
// with `why`; with `always`, says `why` even when there was none.
void remove_unfinished(const char *why, bool always)
{
	int saved = errno;
	int dir = unfinished_dir.load();
	if (dir >= 0)
		unlinkat(dir, unfinished_base, 0);
	if (why && (dir >= 0 || always)) {
		char line[PATH_MAX + 256] = "qvl-player: ";
		append(line, sizeof line, why);
		if (dir >= 0) {
			append(line, sizeof line, "; ");
			append(line, sizeof line, unfinished_name);
			append(line, sizeof line, " not written");
		}
		append(line, sizeof line, "\n");
		if (write(STDERR_FILENO, line, std::strlen(line)) < 0) {
			// Nowhere left to say it.
		}
	}
	errno = saved;
}

extern "C" void stop_signal_handler(int signal)
{
	if (!handed || caught) {
		char why[40] = "stopped by ";
		char name[24];
		name_signal(signal, name, sizeof name);
		append(why, sizeof why, name);
		remove_unfinished(why, false);
		_exit(128 + signal);
	}
	caught = signal;
	int saved = errno;
	char byte = 1;
	if (write(wake[1], &byte, 1) < 0) {
		// The pipe is never full (one byte, once); nothing else can fail.
	}
	errno = saved;
}

extern "C" void ending_signal_handler(int signal, siginfo_t *info, void *)
{
	char why[40] = "ended by ";
	char name[24];
	name_signal(signal, name, sizeof name);
	append(why, sizeof why, name);
	remove_unfinished(why, false);
	sigaction(signal, &previous[signal], nullptr);
	// One sent (kill, raise, sigqueue) is sent again, to what was there
	// before; a fault comes again by itself, as the instruction is retried.
	if (info->si_code <= 0)
		raise(signal);
}

gboolean woken(gint fd, GIOCondition, gpointer)
{
	char byte;
	while (read(fd, &byte, 1) > 0) {
	}
	if (on_stop && caught)
		on_stop(caught, on_stop_data);
	return G_SOURCE_CONTINUE;
}

bool ignored(int signal)
{
	struct sigaction now;
	return sigaction(signal, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN;
}

} // namespace

void catch_stop_signals()
{
	// A library that ends the program itself (exit() on a fatal error)
	// leaves nothing unfinished either.
	std::atexit([] { remove_unfinished("ended early", false); });
	signal(SIGXFSZ, SIG_IGN);
	signal(SIGPIPE, SIG_IGN);

	struct sigaction ending = {};
	ending.sa_sigaction = ending_signal_handler;
	sigemptyset(&ending.sa_mask);
	ending.sa_flags = SA_SIGINFO | SA_RESTART;
	auto catch_ending = [&](int signal) {
		if (!ignored(signal))
			sigaction(signal, &ending, &previous[signal]);
	};
	for (int signal : ending_signals)
		catch_ending(signal);
	for (int signal = SIGRTMIN; signal <= SIGRTMAX; signal++)
		catch_ending(signal);

	if (!g_unix_open_pipe(wake, FD_CLOEXEC, nullptr) || !g_unix_set_fd_nonblocking(wake[0], TRUE, nullptr) ||
	    !g_unix_set_fd_nonblocking(wake[1], TRUE, nullptr))
		return; // the stop signals keep their default action: they end the program
	struct sigaction action = {};
	action.sa_handler = stop_signal_handler;
	sigemptyset(&action.sa_mask);
	action.sa_flags = SA_RESTART;
	for (int signal : stop_signals)
		sigaction(signal, &action, nullptr);
	// Above every other source, so that a main loop busy with deliveries
	// still takes it at its next turn.
	g_unix_fd_add_full(G_PRIORITY_HIGH, wake[0], G_IO_IN, woken, nullptr, nullptr);
}

void hand_stop_signals_to(void (*stop)(int signal, void *data), void *data)
{
	on_stop = stop;
	on_stop_data = data;
	caught = 0;
	handed = 1;
}

void release_stop_signals()
{
	handed = 0;
	on_stop = nullptr;
	on_stop_data = nullptr;
}

int stop_signal()
{
	return handed ? int(caught) : 0;
}

std::string signal_name(int signal)
{
	char name[32];
	name_signal(signal, name, sizeof name);
	return name;
}

void remove_if_ended(const std::string &path, const std::string &name)
{
	int old = unfinished_dir.exchange(-1);
	if (old >= 0)
		close(old);
	if (path.empty())
		return;
	gchar *folder = g_path_get_dirname(path.c_str());
	gchar *base = g_path_get_basename(path.c_str());
	int dir = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (std::strlen(base) < sizeof unfinished_base) {
		std::strcpy(unfinished_base, base);
		unfinished_name[0] = '\0';
		append(unfinished_name, sizeof unfinished_name, name.c_str());
		unfinished_dir = dir;
	} else if (dir >= 0) {
		close(dir);
	}
	g_free(base);
	g_free(folder);
}

SignalsHeld::SignalsHeld()
{
	sigset_t held;
	sigemptyset(&held);
	for (int signal : stop_signals)
		sigaddset(&held, signal);
	for (int signal : ending_signals)
		sigaddset(&held, signal);
	for (int signal = SIGRTMIN; signal <= SIGRTMAX; signal++)
		sigaddset(&held, signal);
	// A fault is never held: it would end the program on the spot.
	for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS})
		sigdelset(&held, signal);
	pthread_sigmask(SIG_BLOCK, &held, &saved_);
}

SignalsHeld::~SignalsHeld()
{
	pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

void end_at_once(const char *why, int status)
{
	remove_unfinished(why, true);
	_exit(status);
}

} // namespace qvl

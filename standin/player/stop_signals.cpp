// Stop signals through a pipe into the main loop: a signal handler may do
// next to nothing, and GLib's own handlers (g_unix_signal_add) answer only
// when the main loop runs, which a blocked start-up never reaches.
#include "stop_signals.h"

#include <glib-unix.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace qvl {

namespace {

int wake[2] = {-1, -1};
void (*on_stop)(int);
volatile sig_atomic_t handed;  // the main loop takes the first signal
volatile sig_atomic_t caught;  // the signal handed over, once

extern "C" void stop_signal(int signal)
{
	if (!handed || caught)
		_exit(128 + signal);
	caught = signal;
	int saved = errno;
	char byte = 1;
	if (write(wake[1], &byte, 1) < 0) {
		// The pipe is never full (one byte, once); nothing else can fail.
	}
	errno = saved;
}

gboolean woken(gint fd, GIOCondition, gpointer)
{
	char byte;
	while (read(fd, &byte, 1) > 0) {
	}
	if (on_stop && caught)
		on_stop(caught);
	return G_SOURCE_CONTINUE;
}

} // namespace

void catch_stop_signals()
{
	if (!g_unix_open_pipe(wake, FD_CLOEXEC, nullptr) || !g_unix_set_fd_nonblocking(wake[0], TRUE, nullptr) ||
	    !g_unix_set_fd_nonblocking(wake[1], TRUE, nullptr))
		return; // the signals keep their default action: they end the program
	struct sigaction action = {};
	action.sa_handler = stop_signal;
	sigemptyset(&action.sa_mask);
	action.sa_flags = SA_RESTART;
	for (int signal : {SIGINT, SIGTERM, SIGHUP})
		sigaction(signal, &action, nullptr);
	// Above every other source, so that a main loop busy with deliveries
	// still takes it at its next turn.
	g_unix_fd_add_full(G_PRIORITY_HIGH, wake[0], G_IO_IN, woken, nullptr, nullptr);
}

void hand_stop_signals_to(void (*stop)(int signal))
{
	on_stop = stop;
	handed = stop != nullptr;
}

} // namespace qvl

// SPDX-License-Identifier: GPL-2.0-or-later
/* Every way a signal ends a run, for every mode of the player (playing,
 * capturing, making a video), in one place.
 *
 * The stop signals ask a run to end: SIGINT (Ctrl-C), SIGTERM and SIGHUP
 * (the terminal went away). They are caught from the first line of main.
 * Until a run hands them on, one ends the program at once: nothing is there
 * yet to save, and a start-up can block where no main loop would answer
 * (opening a FIFO, a sound server that never replies, a plug-in's start).
 * Once handed on, the first one is noted (and given to the main loop ahead
 * of everything else it has to do) for the clean shutdown; a second one,
 * when that shutdown is stuck, ends the program at once. Every way, the
 * exit status is 128 plus the signal's number, as a shell reports a program
 * a signal killed.
 *
 * Every other signal whose default action ends the program and that can be
 * caught (SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGXCPU, the
 * profiling timers, SIGIO, SIGPWR, the real-time ones, and a crash's
 * SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS) still ends it
 * as it would, by that signal, with its core dump if it makes one: only the
 * unfinished file goes first.
 *
 * SIGXFSZ is ignored: a write past the file size limit (ulimit -f) then
 * fails with EFBIG, and is said as any failed write is, where a killed
 * program says nothing.
 *
 * An ending signal ignored when the program starts stays ignored (catching
 * it would make it end the program); the stop signals are caught whatever
 * they were, so that kill -INT stops a background run too. */
#ifndef QVL_PLAYER_STOP_SIGNALS_H
#define QVL_PLAYER_STOP_SIGNALS_H

#include <csignal>
#include <string>

namespace qvl {

void catch_stop_signals();

/* From now on the first stop signal is noted for stop_signal() and, when
 * `stop` is given, handed to it with `data` from the main loop. */
void hand_stop_signals_to(void (*stop)(int signal, void *data), void *data);
/* From now on every stop signal ends the program at once (nothing left to
 * save, or a start-up that may block). */
void release_stop_signals();
/* The stop signal noted since hand_stop_signals_to(), or 0: for a loop
 * that is not a main loop to look at. */
int stop_signal();

/* "SIGINT", or "signal 40" for one without a name (the real-time ones), as
 * every line of the player names a signal. */
std::string signal_name(int signal);

/* The clean-up hook: `path` is a file the run is making that is of no use
 * unfinished (empty: none any more), known to the user as `name`. Every
 * way the program ends at once (any signal, end_at_once(), an exit() a
 * library makes) removes it first and says "NAME not written". Set it on the thread that made the
 * file, right after making it. */
void remove_if_ended(const std::string &path, const std::string &name);

/* While one lives, the signals caught here wait on its thread: so that
 * none comes between making a file and naming it to remove_if_ended(). */
class SignalsHeld {
public:
	SignalsHeld();
	~SignalsHeld();
	SignalsHeld(const SignalsHeld &) = delete;
	SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
	sigset_t saved_;
};

/* Ends the program with `status` now, from any thread or a signal handler:
 * the unfinished file removed, and the one line "qvl-player: WHY" (with
 * "; NAME not written" when there was such a file). */
[[noreturn]] void end_at_once(const char *why, int status);

} // namespace qvl

#endif

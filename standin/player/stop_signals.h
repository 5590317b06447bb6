/* The signals that ask a run to end: SIGINT (Ctrl-C), SIGTERM and SIGHUP
 * (the terminal went away). They are caught from the first line of main.
 * Until the main loop runs, one ends the program at once: nothing is there
 * yet to save, and a start-up can block where no main loop would answer
 * (opening a FIFO, a sound server that never replies, a plug-in's start).
 * Once the main loop runs, the first one is handed to it, ahead of
 * everything else it has to do, for the clean shutdown; a second one, when
 * that shutdown is stuck, ends the program at once. Every way, the exit
 * status is 128 plus the signal's number, as a shell reports a program a
 * signal killed. */
#ifndef QVL_PLAYER_STOP_SIGNALS_H
#define QVL_PLAYER_STOP_SIGNALS_H

namespace qvl {

void catch_stop_signals();

/* From now on the first signal calls `stop` with its number, from the main
 * loop; nullptr: from now on every signal ends the program at once (after
 * the main loop, with nothing left to save). */
void hand_stop_signals_to(void (*stop)(int signal));

} // namespace qvl

#endif

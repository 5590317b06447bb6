// SPDX-License-Identifier: GPL-2.0-or-later
/* What every part of the player's command line shares: its failures said in
 * one line, and its check that two names are one file. */
#ifndef QVL_PLAYER_CLI_H
#define QVL_PLAYER_CLI_H

#include <string>

namespace qvl {

/* Writes "qvl-player: LINE" to standard error; returns `status`, the exit
 * status of the failure. */
int fail(const std::string &line, int status = 1);

/* Whether two paths name one existing file (a link, a second name, another
 * spelling), so that nothing writes over the file being played. */
bool same_file(const std::string &a, const std::string &b);

} // namespace qvl

#endif

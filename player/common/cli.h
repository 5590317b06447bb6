// SPDX-License-Identifier: GPL-2.0-or-later
/* What every part of the player's command line shares: its failures said in
 * one line. */
#ifndef QVL_PLAYER_CLI_H
#define QVL_PLAYER_CLI_H

#include <string>

namespace qvl {

/* Writes "qvl-player: LINE" to standard error; returns `status`, the exit
 * status of the failure. */
int fail(const std::string &line, int status = 1);

} // namespace qvl

#endif

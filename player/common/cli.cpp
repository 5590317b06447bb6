// SPDX-License-Identifier: GPL-2.0-or-later
// The command line's one-line failures.
#include "cli.h"

#include <cstdio>

namespace qvl {

int fail(const std::string &line, int status)
{
	std::fprintf(stderr, "qvl-player: %s\n", line.c_str());
	return status;
}

} // namespace qvl

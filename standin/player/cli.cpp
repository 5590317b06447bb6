// SPDX-License-Identifier: GPL-2.0-or-later
// The command line's one-line failures and its same-file check.
#include "cli.h"

#include <glib/gstdio.h>

#include <cstdio>

namespace qvl {

int fail(const std::string &line, int status)
{
	std::fprintf(stderr, "qvl-player: %s\n", line.c_str());
	return status;
}

bool same_file(const std::string &a, const std::string &b)
{
	GStatBuf sa, sb;
	return g_stat(a.c_str(), &sa) == 0 && g_stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
	       sa.st_ino == sb.st_ino;
}

} // namespace qvl

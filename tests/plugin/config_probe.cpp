// SPDX-License-Identifier: GPL-2.0-or-later
// Loads the settings, prints the record, then saves other values: the
// plug-in's two trips to its configuration file, in a process of their own
// so that each run meets GLib's home folder afresh.
#include "qvl.h"

#include <cstdio>

int main()
{
	qvl_read_config();
	std::printf("(%.9g, %.9g, %.9g, %d)\n", qvl_global_config.red, qvl_global_config.green, qvl_global_config.blue,
	            qvl_global_config.subdivision);
	qvl_global_config = {0.875f, 0.75f, 0.625f, 3};
	qvl_write_config();
	return 0;
}

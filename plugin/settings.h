// SPDX-License-Identifier: GPL-2.0-or-later
/* The settings' one home: their defaults, where they are kept in the
 * player's configuration file (the path, the section, the four keys), and
 * how they are loaded and saved. Built into the plug-in and into the
 * Audacious bridge alike, so it reaches the companion library through a
 * table: the plug-in fills it with the calls it links, the bridge with the
 * ones it finds in the plug-in's handle. Neither keeps state here. */
#ifndef QVL_SETTINGS_H
#define QVL_SETTINGS_H

#include <xmms/configfile.h>

#include <stdint.h>
#include <string>

extern "C" {

/* The settings. The colour comes first and contiguous, so its address
 * serves directly as an RGB float triple. Components are nominally 0..1
 * but no range is enforced; `subdivision` is carried and saved, never used
 * by the renderer. */
typedef struct {
	float red;
	float green;
	float blue;
	int32_t subdivision;
} qvl_config;
}

namespace qvl::settings {

/* The companion library's configuration calls. */
struct Calls {
	decltype(&xmms_cfg_open_file) open_file;
	decltype(&xmms_cfg_new) create;
	decltype(&xmms_cfg_read_float) read_float;
	decltype(&xmms_cfg_read_int) read_int;
	decltype(&xmms_cfg_write_float) write_float;
	decltype(&xmms_cfg_write_int) write_int;
	decltype(&xmms_cfg_write_file) write_file;
	decltype(&xmms_cfg_free) free;
};

qvl_config defaults();

/* The defaults, then what the file holds over them; a key that is missing
 * or malformed keeps its default, and a file that cannot be read is no
 * error. */
qvl_config load(const Calls &calls);

/* Saves all four values, or with `only` one colour component (0 red,
 * 1 green, 2 blue) and nothing else, keeping every other line of the file.
 * False when the values are not in the file afterwards, with `error` set to
 * the message the user is shown; the file is then as it was. */
bool save(const Calls &calls, const qvl_config &values, std::string &error, int only = -1);

/* The file as the file system describes it now, links followed: it changes
 * with every save, ours or another program's (a save renames a new file
 * into place). All -1 when there is no file to look at. */
struct Stamp {
	long long device = -1, inode = -1, size = -1, mtime_ns = -1, ctime_ns = -1;
	bool operator==(const Stamp &o) const
	{
		return device == o.device && inode == o.inode && size == o.size && mtime_ns == o.mtime_ns &&
		       ctime_ns == o.ctime_ns;
	}
	bool operator!=(const Stamp &o) const { return !(*this == o); }
};
Stamp stamp();

} // namespace qvl::settings

#endif

// SPDX-License-Identifier: GPL-2.0-or-later
// The plug-in's live settings: the record every frame draws with, loaded and
// saved through the companion library the plug-in links.
#include "qvl.h"

extern "C" QVL_EXPORT qvl_config qvl_global_config;
qvl_config qvl_global_config;

namespace {

const qvl::settings::Calls linked = {
	xmms_cfg_open_file, xmms_cfg_new,       xmms_cfg_read_float, xmms_cfg_read_int,
	xmms_cfg_write_float, xmms_cfg_write_int, xmms_cfg_write_file, xmms_cfg_free,
};

// The values as the file held them at the last load or save here, and the
// file as it was then: another program's save (Audacious's settings page,
// a second player) shows as a change of the file, and only the values it
// changed are taken, so a colour applied here and not saved stays.
qvl_config stored;
qvl::settings::Stamp seen;

} // namespace

void qvl_read_config()
{
	seen = qvl::settings::stamp();
	qvl_global_config = stored = qvl::settings::load(linked);
}

bool qvl_write_config(std::string &error)
{
	if (!qvl::settings::save(linked, qvl_global_config, error))
		return false;
	stored = qvl_global_config;
	seen = qvl::settings::stamp();
	return true;
}

void qvl_write_config()
{
	std::string unused;
	qvl_write_config(unused);
}

void qvl_follow_config()
{
	qvl::settings::Stamp now = qvl::settings::stamp();
	if (now == seen)
		return;
	seen = now;
	// No file (or none that can be looked at) is no one's save: a program
	// that writes the file anew may be half-way.
	if (now == qvl::settings::Stamp())
		return;
	qvl_config file = qvl::settings::load(linked);
	if (file.red != stored.red)
		qvl_global_config.red = file.red;
	if (file.green != stored.green)
		qvl_global_config.green = file.green;
	if (file.blue != stored.blue)
		qvl_global_config.blue = file.blue;
	if (file.subdivision != stored.subdivision)
		qvl_global_config.subdivision = file.subdivision;
	stored = file;
}

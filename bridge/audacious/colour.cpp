// SPDX-License-Identifier: GPL-2.0-or-later
// The terrain colour for Audacious's settings page: the plug-in's own
// settings code, reaching the companion library through libqvl.so.
#include "record.h"

#include "settings.h"

#include <charconv>
#include <dlfcn.h>
#include <glib.h>

namespace qvl {
namespace bridge {

namespace {

template <typename F> bool find(void *handle, const char *name, F &f)
{
	f = reinterpret_cast<F>(dlsym(handle, name));
	return f;
}

// The companion library's calls, found through libqvl.so, which links it:
// the same code, and so the same file format, as the plug-in's own dialog.
bool calls(qvl::settings::Calls &c)
{
	void *handle = library();
	return handle && find(handle, "xmms_cfg_open_file", c.open_file) && find(handle, "xmms_cfg_new", c.create) &&
	       find(handle, "xmms_cfg_read_float", c.read_float) && find(handle, "xmms_cfg_read_int", c.read_int) &&
	       find(handle, "xmms_cfg_write_float", c.write_float) && find(handle, "xmms_cfg_write_int", c.write_int) &&
	       find(handle, "xmms_cfg_write_file", c.write_file) && find(handle, "xmms_cfg_free", c.free);
}

// The double that reads as the float's shortest text: 0.46, not the
// 0.46000000834 the float widens to.
double as_written(float f)
{
	char text[32];
	*std::to_chars(text, text + sizeof text - 1, f).ptr = '\0';
	return g_ascii_strtod(text, nullptr);
}

} // namespace

void read_colour(double rgb[3])
{
	qvl::settings::Calls c;
	qvl_config stored = calls(c) ? qvl::settings::load(c) : qvl::settings::defaults();
	rgb[0] = as_written(stored.red);
	rgb[1] = as_written(stored.green);
	rgb[2] = as_written(stored.blue);
}

bool write_component(int index, double value, std::string &error)
{
	qvl::settings::Calls c;
	if (!calls(c))
		return true;
	float v = static_cast<float>(value);
	qvl_config one = {v, v, v, 0};
	return qvl::settings::save(c, one, error, index);
}

} // namespace bridge
} // namespace qvl

#include "record.h"

#include <xmms/configfile.h>

#include <dlfcn.h>
#include <glib.h>
#include <glib/gstdio.h>

namespace qvl {
namespace bridge {

namespace {

// The plug-in's own defaults, shown while the file holds no colour.
constexpr double default_colour[3] = {0.65, 0.46, 0.14};
const char *const section = "Quorvale";
const char *const keys[3] = {"terrain_clr_0", "terrain_clr_1", "terrain_clr_2"};

// The companion library's calls, found through libqvl.so, which links it:
// the same code, and so the same file format, as the plug-in's own dialog.
struct Config {
	decltype(&xmms_cfg_new) create;
	decltype(&xmms_cfg_open_file) open;
	decltype(&xmms_cfg_read_float) read_float;
	decltype(&xmms_cfg_write_float) write_float;
	decltype(&xmms_cfg_write_file) write_file;
	decltype(&xmms_cfg_free) free;
	float *live; // libqvl's settings record: red, green, blue first
};

template <typename F> bool find(void *handle, const char *name, F &f)
{
	f = reinterpret_cast<F>(dlsym(handle, name));
	return f;
}

bool config(Config &c)
{
	void *handle = library();
	return handle && find(handle, "xmms_cfg_new", c.create) && find(handle, "xmms_cfg_open_file", c.open) &&
	       find(handle, "xmms_cfg_read_float", c.read_float) &&
	       find(handle, "xmms_cfg_write_float", c.write_float) &&
	       find(handle, "xmms_cfg_write_file", c.write_file) && find(handle, "xmms_cfg_free", c.free) &&
	       find(handle, "qvl_global_config", c.live);
}

// As the plug-in's own: null when there is no home to keep the file in (an
// empty or relative HOME), so that nothing lands in "/" or the current
// folder.
gchar *config_path()
{
	const gchar *home = g_get_home_dir();
	if (!home || !g_path_is_absolute(home))
		return nullptr;
	return g_build_filename(home, ".xmms", "config", nullptr);
}

} // namespace

void read_colour(double rgb[3])
{
	for (int i = 0; i < 3; i++)
		rgb[i] = default_colour[i];
	Config c;
	if (!config(c))
		return;
	gchar *path = config_path();
	if (ConfigFile *cfg = path ? c.open(path) : nullptr) {
		for (int i = 0; i < 3; i++) {
			float value;
			if (c.read_float(cfg, section, keys[i], &value))
				rgb[i] = value;
		}
		c.free(cfg);
	}
	g_free(path);
}

void write_colour(const double rgb[3])
{
	Config c;
	if (!config(c))
		return;
	for (int i = 0; i < 3; i++)
		c.live[i] = static_cast<float>(rgb[i]);
	gchar *path = config_path();
	if (!path)
		return;
	ConfigFile *cfg = c.open(path);
	// A file that is there but cannot be read holds the player's and other
	// plug-ins' settings: writing the colour alone would wipe them. Only
	// ~/.xmms is made, never a home folder that is not there.
	if (!cfg && !g_file_test(path, G_FILE_TEST_EXISTS)) {
		gchar *dir = g_path_get_dirname(path);
		g_mkdir(dir, 0700);
		g_free(dir);
		cfg = c.create();
	}
	if (cfg) {
		for (int i = 0; i < 3; i++)
			c.write_float(cfg, section, keys[i], static_cast<float>(rgb[i]));
		c.write_file(cfg, path);
		c.free(cfg);
	}
	g_free(path);
}

} // namespace bridge
} // namespace qvl

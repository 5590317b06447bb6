// SPDX-License-Identifier: GPL-2.0-or-later
// The settings' defaults and their place in the player's configuration
// file, loaded and saved through the companion library's calls.
#include "settings.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <sys/stat.h>

namespace qvl::settings {

namespace {

const float land_diffuse[3] = {0.65f, 0.46f, 0.14f};
const int default_subdivision = 1;

const char section[] = "Quorvale";
const char *const colour_keys[3] = {"terrain_clr_0", "terrain_clr_1", "terrain_clr_2"};
const char subdivision_key[] = "subdivision";

// The file as the user knows it, in what the user is told.
const char shown_path[] = "~/.xmms/config";

// Null when there is no home to keep the file in: an empty HOME would put
// it in the root folder, a relative one wherever the player was started.
// (An unset HOME is GLib's business: it takes the user's entry.)
gchar *config_path()
{
	const gchar *home = g_get_home_dir();
	if (!home || !g_path_is_absolute(home))
		return nullptr;
	return g_strconcat(home, "/.xmms/config", nullptr);
}

std::string failure(int error)
{
	// A library that failed without saying why still failed.
	return std::string("Could not save the settings in ") + shown_path + ": " + g_strerror(error ? error : EIO);
}

float *component(qvl_config &c, int i)
{
	float *rgb[3] = {&c.red, &c.green, &c.blue};
	return rgb[i];
}

} // namespace

qvl_config defaults()
{
	return {land_diffuse[0], land_diffuse[1], land_diffuse[2], default_subdivision};
}

qvl_config load(const Calls &calls)
{
	qvl_config c = defaults();
	gchar *path = config_path();
	ConfigFile *cfg = path ? calls.open_file(path) : nullptr;
	if (cfg) {
		for (int i = 0; i < 3; i++)
			calls.read_float(cfg, section, colour_keys[i], component(c, i));
		calls.read_int(cfg, section, subdivision_key, &c.subdivision);
		calls.free(cfg);
	}
	g_free(path);
	return c;
}

bool save(const Calls &calls, const qvl_config &values, std::string &error, int only)
{
	gchar *path = config_path();
	if (!path) {
		error = failure(ENOENT);
		return false;
	}
	errno = 0;
	ConfigFile *cfg = calls.open_file(path);
	if (!cfg) {
		int code = errno;
		// A file that is there but cannot be read holds the player's and
		// other plug-ins' settings: writing ours alone would wipe them.
		if (g_file_test(path, G_FILE_TEST_EXISTS)) {
			g_free(path);
			error = failure(code);
			return false;
		}
		// ~/.xmms, but never the home folder itself: a HOME that is not
		// there is a mistake to leave alone, not a folder to make.
		gchar *dir = g_path_get_dirname(path);
		g_mkdir(dir, 0700);
		g_free(dir);
		cfg = calls.create();
	}
	qvl_config c = values;
	for (int i = 0; i < 3; i++)
		if (only < 0 || only == i)
			calls.write_float(cfg, section, colour_keys[i], *component(c, i));
	if (only < 0)
		calls.write_int(cfg, section, subdivision_key, c.subdivision);
	errno = 0;
	bool saved = calls.write_file(cfg, path);
	int code = errno;
	calls.free(cfg);
	g_free(path);
	if (!saved)
		error = failure(code);
	return saved;
}

Stamp stamp()
{
	Stamp s;
	gchar *path = config_path();
	struct stat st;
	if (path && g_stat(path, &st) == 0)
		s = {(long long)st.st_dev, (long long)st.st_ino, (long long)st.st_size,
		     st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
		     st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
	g_free(path);
	return s;
}

} // namespace qvl::settings

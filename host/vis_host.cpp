// SPDX-License-Identifier: GPL-2.0-or-later
// The host side of the plug-in record.
#include "vis_host.h"

#include <dlfcn.h>
#include <glib.h>

namespace qvl {

VisPlugin *load_vis_plugin(const std::string &path, int session,
                           void (*disable)(VisPlugin *), std::string &error)
{
	// dlopen searches the library path for a bare name; a plug-in named on
	// the command line is a file, so make it a path.
	std::string file = path.find('/') == std::string::npos ? "./" + path : path;
	if (!g_file_test(file.c_str(), G_FILE_TEST_EXISTS)) {
		error = path + ": no such file";
		return nullptr;
	}
	void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
	if (!handle) {
		const char *why = dlerror();
		error = path + ": cannot load: " + (why ? why : "unknown error");
		return nullptr;
	}
	auto get_info = reinterpret_cast<VisPluginGetInfo>(dlsym(handle, "get_vplugin_info"));
	VisPlugin *vp = get_info ? get_info() : nullptr;
	if (!get_info)
		error = path + ": not a visualization plug-in (no get_vplugin_info)";
	else if (!vp)
		error = path + ": get_vplugin_info returned no record";
	else if (!vp->description || !g_utf8_validate(vp->description, -1, nullptr))
		error = path + ": the plug-in's record has no readable description";
	else if (vp->num_pcm_chs_wanted < 0 || vp->num_freq_chs_wanted < 0)
		error = path + ": the plug-in's record asks for a negative number of channels";
	else {
		vp->handle = handle;
		vp->filename = g_strdup(path.c_str());
		vp->xmms_session = session;
		vp->disable_plugin = disable;
		return vp;
	}
	dlclose(handle);
	return nullptr;
}

void unload_vis_plugin(VisPlugin *vp)
{
	if (!vp)
		return;
	void *handle = vp->handle;
	g_free(vp->filename);
	vp->filename = nullptr;
	vp->handle = nullptr;
	dlclose(handle);
}

int freq_channels(const VisPlugin *vp)
{
	if (vp->num_freq_chs_wanted <= 0 || !vp->render_freq)
		return 0;
	return vp->num_freq_chs_wanted == 1 ? 1 : 2;
}

} // namespace qvl

// SPDX-License-Identifier: GPL-2.0-or-later
// Keeping the OpenGL driver loaded by holding a reference of our own to it.
#include "gl_driver.h"

#include <dlfcn.h>
#include <link.h>

#include <set>
#include <string>

namespace qvl {

namespace {

// Mesa's drivers: the DRI drivers, and the library behind them in the
// releases that moved the drivers' code into one (libgallium-*.so).
bool is_gl_driver(const std::string &path)
{
	std::string name = path.substr(path.rfind('/') + 1);
	auto ends_with = [&](const char *tail) {
		std::string t = tail;
		return name.size() > t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0;
	};
	return ends_with("_dri.so") || name.rfind("libgallium", 0) == 0;
}

int keep(struct dl_phdr_info *info, size_t, void *kept_)
{
	auto *kept = static_cast<std::set<std::string> *>(kept_);
	std::string path = info->dlpi_name ? info->dlpi_name : "";
	// The reference is never dropped: it is what keeps the driver.
	if (is_gl_driver(path) && !kept->count(path) && dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD))
		kept->insert(path);
	return 0;
}

} // namespace

void keep_gl_driver_loaded()
{
	static std::set<std::string> kept;
	dl_iterate_phdr(keep, &kept);
}

} // namespace qvl

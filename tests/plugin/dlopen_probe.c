// SPDX-License-Identifier: GPL-2.0-or-later
/* Loads the plug-in the way a program that knows nothing of it would: it
 * links nothing but the loader, so every library the plug-in needs (its
 * companion library beside it included) must be found from the plug-in
 * itself, and RTLD_NOW binds every symbol at once. Prints the file the
 * companion library was loaded from. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
		return 2;
	}
	void *handle = dlopen(argv[1], RTLD_NOW);
	if (!handle || !dlsym(handle, "get_vplugin_info")) {
		fprintf(stderr, "%s\n", dlerror());
		return 1;
	}
	Dl_info info;
	void *companion = dlsym(handle, "xmms_show_message");
	if (!companion || !dladdr(companion, &info)) {
		fprintf(stderr, "no companion library\n");
		return 1;
	}
	printf("%s\n", info.dli_fname);
	return 0;
}

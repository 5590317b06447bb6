// SPDX-License-Identifier: GPL-2.0-or-later
/* The bytes a process has allocated and not yet freed, whoever allocated
 * them. Resident memory follows the allocator's choices of when to give
 * pages back (and, under AddressSanitizer, its shadow memory); what is
 * allocated is what a leak grows. Under AddressSanitizer its own count,
 * as it replaces malloc; else glibc's, every arena and mapped block.
 */
#ifndef QVL_HEAP_IN_USE_H
#define QVL_HEAP_IN_USE_H

#include <dlfcn.h>
#include <malloc.h>
#include <stddef.h>

static size_t heap_in_use(void)
{
	size_t (*sanitizer)(void) = (size_t (*)(void))dlsym(RTLD_DEFAULT, "__sanitizer_get_current_allocated_bytes");
	if (sanitizer)
		return sanitizer();
	struct mallinfo2 m = mallinfo2();
	return m.uordblks + m.hblkhd;
}

#endif

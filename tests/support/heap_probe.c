// SPDX-License-Identifier: GPL-2.0-or-later
/* Preloaded into a program under test (LD_PRELOAD): at each SIGUSR2 it
 * writes the program's heap in use, in bytes, as one line to the file named
 * in QVL_HEAP_FILE, replacing it whole (written aside, then renamed), so a
 * reader sees either no file or the whole figure.
 *
 * The signal is taken by a thread of the probe's own, in sigwait: the
 * allocator's count takes locks a signal handler could find held. SIGUSR2
 * is blocked before main, so every thread the program makes inherits the
 * block; a thread that unblocks it would end the program, which a test
 * sees.
 */
#include "heap_in_use.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char path[4096], aside[4096 + 8];

static void answer_one(void)
{
	char line[32];
	int n = snprintf(line, sizeof line, "%zu\n", heap_in_use());
	int fd = open(aside, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0)
		return;
	ssize_t wrote = write(fd, line, (size_t)n);
	close(fd);
	if (wrote == n)
		rename(aside, path);
}

static void *answer(void *unused)
{
	(void)unused;
	sigset_t usr2;
	sigemptyset(&usr2);
	sigaddset(&usr2, SIGUSR2);
	for (;;) {
		int sig;
		if (sigwait(&usr2, &sig) == 0)
			answer_one();
	}
	return NULL;
}

__attribute__((constructor)) static void start_probe(void)
{
	const char *file = getenv("QVL_HEAP_FILE");
	if (!file || strlen(file) >= sizeof path)
		return;
	strcpy(path, file);
	snprintf(aside, sizeof aside, "%s.new", path);
	sigset_t usr2;
	sigemptyset(&usr2);
	sigaddset(&usr2, SIGUSR2);
	pthread_sigmask(SIG_BLOCK, &usr2, NULL);
	pthread_t thread;
	if (pthread_create(&thread, NULL, answer, NULL) == 0)
		pthread_detach(thread);
	else
		fprintf(stderr, "heap probe: no thread\n");
}

// SPDX-License-Identifier: GPL-2.0-or-later
// Child processes and waiting (support.h, "Child processes", "Waiting").
#include "support.h"

// Before Xlib, whose macros (None, Bool) would clash with it.
#include <gtest/gtest.h>

#include <glib.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qvltest {

namespace {
// The pointers borrow the strings of argv, which must outlive the result; the null ends the list
// for GLib.
std::vector<gchar *> arguments(const std::vector<std::string> &argv)
{
	std::vector<gchar *> args;
	for (const std::string &a : argv)
		args.push_back(const_cast<gchar *>(a.c_str()));
	args.push_back(nullptr);
	return args;
}

// This process's environment with `env` applied; g_strfreev frees it.
gchar **environment(const Env &env)
{
	gchar **envp = g_get_environ();
	// Both calls take over envp and may return another array, so the result must replace it. A
	// name without a value is removed, and of two entries for one name the later wins.
	for (const auto &[name, value] : env)
		envp = value ? g_environ_setenv(envp, name.c_str(), value->c_str(), TRUE)
		             : g_environ_unsetenv(envp, name.c_str());
	return envp;
}
} // namespace

Run run_program(const std::vector<std::string> &argv, const Env &env)
{
	std::vector<gchar *> args = arguments(argv);
	gchar **envp = environment(env);
	Run run;
	gchar *out = nullptr, *err = nullptr;
	gint wait_status = 0;
	GError *error = nullptr;
	if (g_spawn_sync(nullptr, args.data(), envp, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
	                 &wait_status, &error)) {
		// A child ended by a signal has no exit code, so run.status keeps its initial value, as it
		// does when the program cannot be started.
		if (WIFEXITED(wait_status))
			run.status = WEXITSTATUS(wait_status);
		run.out = out;
		run.err = err;
	} else {
		run.err = error->message;
		g_error_free(error);
	}
	g_free(out);
	g_free(err);
	g_strfreev(envp);
	return run;
}

// Runs in the child before exec, which keeps the setting: the kernel sends SIGTERM when the thread
// that spawned it ends.
void end_with_test(void *)
{
	prctl(PR_SET_PDEATHSIG, SIGTERM);
}

pid_t spawn(const std::vector<std::string> &argv, const Env &env, const std::string &log)
{
	std::vector<gchar *> args = arguments(argv);
	gchar **envp = environment(env);
	// Appending lets several children share one log without overwriting each other's lines.
	int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
	GPid pid = 0;
	GError *error = nullptr;
	// DO_NOT_REAP_CHILD leaves the pid for end_child to wait on.
	bool ok = out >= 0 && g_spawn_async_with_fds(nullptr, args.data(), envp, G_SPAWN_DO_NOT_REAP_CHILD,
	                                             end_with_test, nullptr, &pid, -1, out, out, &error);
	if (out >= 0)
		close(out);
	g_strfreev(envp);
	if (!ok) {
		ADD_FAILURE() << argv[0] << ": " << (error ? error->message : log + ": " + std::strerror(errno));
		if (error)
			g_error_free(error);
		return 0;
	}
	return pid;
}

int end_child(pid_t &pid, int signal)
{
	// spawn returns 0 on failure, and kill with 0 would signal the test's whole process group.
	if (pid <= 0)
		return -1;
	kill(pid, signal);
	int status = -1;
	// Blocks until the child has ended; the result is the raw wait status, not an exit code.
	waitpid(pid, &status, 0);
	// Clears the caller's variable, so a second call returns -1 instead of signalling a pid that
	// may have been reused.
	pid = 0;
	return status;
}

bool poll_until(double seconds, const std::function<bool()> &done)
{
	// Wakes the blocking iteration below every 50 ms, so the condition and the deadline are
	// checked even when nothing else happens.
	guint beat = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
	gint64 end = g_get_monotonic_time() + gint64(seconds * 1e6);
	bool held;
	// The condition comes before the clock, so it is tried at least once, even with zero seconds.
	while (!(held = done()) && g_get_monotonic_time() < end)
		g_main_context_iteration(nullptr, TRUE);
	g_source_remove(beat);
	return held;
}

} // namespace qvltest

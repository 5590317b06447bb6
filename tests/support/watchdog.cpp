// SPDX-License-Identifier: GPL-2.0-or-later
#include "watchdog.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace qvltest {

namespace {

std::string first_line(const std::string &path)
{
	std::ifstream in(path);
	std::string line;
	std::getline(in, line);
	return line;
}

// The state letter of a process or thread, from its stat line: the field
// after the name in brackets.
std::string state_of(const std::string &stat)
{
	size_t close = stat.rfind(')');
	return close == std::string::npos || close + 2 >= stat.size() ? "?" : stat.substr(close + 2, 1);
}

// A task's name, its state, the kernel function it sleeps in and its
// system call (number, then the first argument): enough to tell an X
// read (a poll or recvmsg on the server's socket) from a lock (a futex).
void describe_task(const std::string &dir, const std::string &name)
{
	std::istringstream call(first_line(dir + "/syscall"));
	std::string number, first;
	call >> number >> first;
	std::fprintf(stderr, "  %s %s: %s in %s, syscall %s %s\n", name.c_str(), first_line(dir + "/comm").c_str(),
	             state_of(first_line(dir + "/stat")).c_str(), first_line(dir + "/wchan").c_str(), number.c_str(),
	             first.c_str());
}

void describe_threads()
{
	std::fprintf(stderr, "threads:\n");
	if (DIR *d = opendir("/proc/self/task")) {
		while (dirent *e = readdir(d))
			if (e->d_name[0] != '.')
				describe_task(std::string("/proc/self/task/") + e->d_name, e->d_name);
		closedir(d);
	}
}

void describe_children()
{
	std::fprintf(stderr, "child processes:\n");
	const std::string self = std::to_string(getpid());
	DIR *d = opendir("/proc");
	if (!d)
		return;
	while (dirent *e = readdir(d)) {
		std::string pid = e->d_name;
		if (pid.find_first_not_of("0123456789") != std::string::npos)
			continue;
		// The parent's pid follows the state.
		std::string stat = first_line("/proc/" + pid + "/stat");
		size_t close = stat.rfind(')');
		if (close == std::string::npos || close + 2 >= stat.size())
			continue;
		std::istringstream rest(stat.substr(close + 2));
		std::string state, parent;
		rest >> state >> parent;
		if (parent == self)
			describe_task("/proc/" + pid, pid);
	}
	closedir(d);
}

} // namespace

Watchdog::Watchdog(double seconds) : thread_([this, seconds] { watch(seconds); }) {}

Watchdog::~Watchdog()
{
	{
		std::lock_guard<std::mutex> hold(lock_);
		ended_ = true;
	}
	wake_.notify_all();
	thread_.join();
}

void Watchdog::step(const std::string &what)
{
	std::lock_guard<std::mutex> hold(lock_);
	step_ = what;
	step_at_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Watchdog::watch(double seconds)
{
	std::unique_lock<std::mutex> hold(lock_);
	if (wake_.wait_for(hold, std::chrono::duration<double>(seconds), [this] { return ended_; }))
		return;
	std::fprintf(stderr, "watchdog: the test still runs after %.0f s; its last step, at %.1f s: %s\n", seconds,
	             step_at_, step_.c_str());
	describe_threads();
	describe_children();
	std::fflush(stderr);
	_exit(1);
}

} // namespace qvltest

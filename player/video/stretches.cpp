// SPDX-License-Identifier: GPL-2.0-or-later
// The workers of a video started, dealt their stretches, and their frames
// taken in order.
#include "stretches.h"

#include "stop_signals.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace qvl {

namespace {

const char role_variable[] = "QVL_VIDEO_WORKER";
// The descriptor a worker finds its socket at.
constexpr int worker_socket = 3;

// Frames a stretch holds, and slots a worker has: a worker runs a whole
// stretch ahead of the frames being encoded, while the others' stretches
// are, so a stretch needs no more slots than its frames. Eight keep the
// memory small (a 1920x1080 frame is 8 MB) and the cost of each change
// between drawing and catching up (two context switches) negligible.
constexpr int stretch_frames = 8;

// Mesa's software renderer draws each worker's frames on the worker's own
// thread, where by default it would spread each over every core: the
// workers side by side keep the cores as busy, and the handing of tiles
// between threads is saved. The same speed or better for a sixth less
// processor time, which the encoder has (1,200 frames at 640x480: 1.98 s
// and 14.4 s of processor time against 2.05 s and 16.8 s; at 1280x720,
// 3.5 s against 3.8 s). A user's own setting stands; other drivers do not
// read it.
char one_thread[] = "LP_NUM_THREADS=0";

// This program's own command line, as the kernel has it.
std::vector<std::string> own_arguments()
{
	std::vector<std::string> args;
	gchar *text = nullptr;
	gsize length = 0;
	if (!g_file_get_contents("/proc/self/cmdline", &text, &length, nullptr))
		return args;
	for (gsize at = 0; at < length; at += std::strlen(text + at) + 1)
		args.emplace_back(text + at);
	g_free(text);
	return args;
}

// The last line a worker wrote on its standard error, without the
// program's name before it: the one line of its failure. (What came
// before it, a driver's warnings, a single run would have shown too; it
// is no part of the failure.)
std::string last_line_of(int log)
{
	std::string text;
	char buffer[4096];
	ssize_t got;
	off_t at = 0;
	while ((got = pread(log, buffer, sizeof buffer, at)) > 0) {
		text.append(buffer, size_t(got));
		at += got;
	}
	while (!text.empty() && text.back() == '\n')
		text.pop_back();
	size_t start = text.rfind('\n');
	std::string last = start == std::string::npos ? text : text.substr(start + 1);
	const std::string prefix = "qvl-player: ";
	if (last.compare(0, prefix.size(), prefix) == 0)
		last.erase(0, prefix.size());
	return last;
}

// A worker's end, waited for: one whose socket closed is on its way out;
// one still there after two seconds is stuck, and killed.
int reap(pid_t pid)
{
	int status = 0;
	for (int i = 0; i < 200; i++) {
		pid_t got = waitpid(pid, &status, WNOHANG);
		if (got == pid || (got < 0 && errno != EINTR))
			return got == pid ? status : 0;
		usleep(10000);
	}
	kill(pid, SIGKILL);
	waitpid(pid, &status, 0);
	return status;
}

} // namespace

// A message with a descriptor in it (SCM_RIGHTS), or without (-1).
bool send_message(int socket, const WorkerMessage &message, int fd)
{
	char control[CMSG_SPACE(sizeof(int))] = {};
	iovec io{const_cast<WorkerMessage *>(&message), sizeof message};
	msghdr h{};
	h.msg_iov = &io;
	h.msg_iovlen = 1;
	if (fd >= 0) {
		h.msg_control = control;
		h.msg_controllen = sizeof control;
		cmsghdr *c = CMSG_FIRSTHDR(&h);
		c->cmsg_level = SOL_SOCKET;
		c->cmsg_type = SCM_RIGHTS;
		c->cmsg_len = CMSG_LEN(sizeof(int));
		std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
	}
	return sendmsg(socket, &h, MSG_NOSIGNAL) == ssize_t(sizeof message);
}

bool receive_message(int socket, WorkerMessage &message, int &fd)
{
	char control[CMSG_SPACE(sizeof(int))] = {};
	iovec io{&message, sizeof message};
	msghdr h{};
	h.msg_iov = &io;
	h.msg_iovlen = 1;
	h.msg_control = control;
	h.msg_controllen = sizeof control;
	ssize_t got;
	do
		got = recvmsg(socket, &h, MSG_CMSG_CLOEXEC);
	while (got < 0 && errno == EINTR);
	fd = -1;
	cmsghdr *c = got > 0 ? CMSG_FIRSTHDR(&h) : nullptr;
	if (c && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
		std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
	return got == ssize_t(sizeof message);
}

long StretchPlan::last_of(int worker) const
{
	const long cycle = long(workers) * length;
	if (total <= long(worker) * length)
		return -1;
	// The worker's last stretch: in the last cycle, or the one before.
	long last_cycle_start = (total - 1) / cycle * cycle;
	long start = last_cycle_start + long(worker) * length;
	if (start >= total)
		start -= cycle;
	return std::min(total - 1, start + length - 1);
}

int default_workers(int width, int height, long total, int cores)
{
	// Every worker draws with the software renderer's threads on all the
	// cores, beside the encoder's: below eight cores they only crowd each
	// other out. Above 1280x720 the encoder is the limit of a video drawn
	// in one process, and each worker's slots alone would hold 64 MB of
	// frames at 1920x1080. A video of a few stretches gains nothing from
	// starting processes.
	if (cores < 8 || double(width) * height > 1280.0 * 720.0 || total < 4L * stretch_frames)
		return 1;
	return 4;
}

StretchPlan plan_stretches(int workers, long total)
{
	StretchPlan plan;
	// No more workers than stretches.
	const long stretches = std::max(1L, (total + stretch_frames - 1) / stretch_frames);
	plan.workers = int(std::clamp<long>(workers, 1, stretches));
	plan.length = stretch_frames;
	plan.total = total;
	return plan;
}

bool take_worker_role(WorkerRole &role)
{
	const char *value = std::getenv(role_variable);
	if (!value)
		return false;
	WorkerRole r;
	long long parent = 0;
	int read = std::sscanf(value, "%d:%d:%d:%d:%ld:%lld", &r.socket, &r.index, &r.plan.workers, &r.plan.length,
	                       &r.plan.total, &parent);
	unsetenv(role_variable);
	r.parent = pid_t(parent);
	// Only as started by the program, and from it: a value left over in a
	// shell's environment is no role.
	struct stat st;
	if (read != 6 || r.plan.workers < 1 || r.plan.length < 1 || r.index < 0 || r.index >= r.plan.workers ||
	    r.parent != getppid() || fstat(r.socket, &st) != 0 || !S_ISSOCK(st.st_mode))
		return false;
	role = r;
	return true;
}

Workers::~Workers()
{
	for (Worker &w : workers_)
		stop(w);
}

// Its socket closed, which ends a worker waiting on it, and a SIGTERM for
// one drawing; then waited for.
void Workers::stop(Worker &w)
{
	if (w.socket >= 0)
		close(w.socket);
	w.socket = -1;
	if (w.pid > 0) {
		int status;
		if (waitpid(w.pid, &status, WNOHANG) == 0) {
			kill(w.pid, SIGTERM);
			reap(w.pid);
		}
	}
	w.pid = -1;
	if (w.log >= 0)
		close(w.log);
	w.log = -1;
	if (w.slots)
		munmap(w.slots, w.mapped);
	w.slots = nullptr;
}

bool Workers::start(const StretchPlan &plan, std::string &error)
{
	plan_ = plan;
	std::vector<std::string> args = own_arguments();
	if (args.empty()) {
		error = "cannot start the processes to draw the video: /proc/self/cmdline unreadable";
		return false;
	}
	std::vector<char *> argv;
	for (std::string &a : args)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	workers_.resize(size_t(plan.workers));
	for (int i = 0; i < plan.workers; i++) {
		Worker &w = workers_[size_t(i)];
		int pair[2];
		if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
			error = std::string("cannot start the processes to draw the video: ") + g_strerror(errno);
			return false;
		}
		w.socket = pair[0];
		// Its standard error, kept for the one line it fails with.
		w.log = memfd_create("qvl-worker-log", MFD_CLOEXEC);
		int null = open("/dev/null", O_RDWR | O_CLOEXEC);
		// dup2 onto itself would leave it closed on exec.
		int theirs = pair[1];
		if (theirs == worker_socket) {
			theirs = fcntl(pair[1], F_DUPFD_CLOEXEC, worker_socket + 1);
			close(pair[1]);
		}
		std::string role = std::string(role_variable) + "=" + std::to_string(worker_socket) + ":" +
		                   std::to_string(i) + ":" + std::to_string(plan.workers) + ":" +
		                   std::to_string(plan.length) + ":" + std::to_string(plan.total) + ":" +
		                   std::to_string(getpid());
		std::vector<char *> envp;
		for (char **e = environ; *e; e++)
			envp.push_back(*e);
		envp.push_back(role.data());
		if (!std::getenv("LP_NUM_THREADS"))
			envp.push_back(one_thread);
		envp.push_back(nullptr);
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_adddup2(&actions, null, STDIN_FILENO);
		posix_spawn_file_actions_adddup2(&actions, null, STDOUT_FILENO);
		posix_spawn_file_actions_adddup2(&actions, w.log, STDERR_FILENO);
		posix_spawn_file_actions_adddup2(&actions, theirs, worker_socket);
		int spawned = w.log < 0 || null < 0 || theirs < 0 ? errno
		              : posix_spawn(&w.pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
		posix_spawn_file_actions_destroy(&actions);
		if (theirs >= 0)
			close(theirs);
		if (null >= 0)
			close(null);
		if (spawned != 0) {
			w.pid = -1;
			error = std::string("cannot start the processes to draw the video: ") + g_strerror(spawned);
			return false;
		}
	}
	return true;
}

// Why a worker stopped, as it said it, or how it ended.
bool Workers::failed(Worker &w, const std::string &why, std::string &error)
{
	if (w.socket >= 0)
		close(w.socket);
	w.socket = -1;
	const int status = w.pid > 0 ? reap(w.pid) : 0;
	w.pid = -1;
	std::string said = w.log >= 0 ? last_line_of(w.log) : "";
	if (!said.empty())
		error = said;
	else if (WIFSIGNALED(status))
		error = "a process drawing the video was killed by " + signal_name(WTERMSIG(status));
	else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
		error = "a process drawing the video ended with status " + std::to_string(WEXITSTATUS(status));
	else
		error = "a process drawing the video " + why;
	return false;
}

bool Workers::ready(int &width, int &height, std::string &error)
{
	for (Worker &w : workers_) {
		WorkerMessage m;
		int memory = -1;
		bool got = receive_message(w.socket, m, memory);
		if (!got || m.kind != WorkerMessage::ready || memory < 0 || m.slot < 1 ||
		    m.width < 1 || m.height < 1) {
			if (memory >= 0)
				close(memory);
			return failed(w, "did not start", error);
		}
		w.slot_count = m.slot;
		w.width = m.width;
		w.height = m.height;
		w.slot_bytes = size_t(m.width) * size_t(m.height) * 4;
		w.mapped = w.slot_bytes * size_t(w.slot_count);
		void *at = mmap(nullptr, w.mapped, PROT_READ, MAP_SHARED, memory, 0);
		close(memory);
		if (at == MAP_FAILED) {
			error = std::string("cannot share the frames of the video: ") + g_strerror(errno);
			return false;
		}
		w.slots = static_cast<unsigned char *>(at);
		if (&w != &workers_.front() && (w.width != workers_.front().width || w.height != workers_.front().height)) {
			error = "the processes drawing the video opened windows of different sizes";
			return false;
		}
	}
	width = workers_.front().width;
	height = workers_.front().height;
	return true;
}

bool Workers::next(long number, WorkerFrame &frame, std::string &error)
{
	Worker &w = workers_[size_t(plan_.worker_of(number))];
	if (w.socket < 0)
		return failed(w, "ended early", error);
	WorkerMessage m;
	int fd = -1;
	bool got = receive_message(w.socket, m, fd);
	if (fd >= 0)
		close(fd);
	if (!got)
		return failed(w, "ended early", error);
	if (fd >= 0 || m.kind != WorkerMessage::frame || m.number != number ||
	    m.slot >= w.slot_count || (m.slot >= 0 && size_t(m.width) * size_t(m.height) * 4 > w.slot_bytes))
		return failed(w, "sent what it should not have", error);
	frame.drawn = m.slot >= 0;
	frame.width = m.width;
	frame.height = m.height;
	frame.pixels = frame.drawn ? w.slots + size_t(m.slot) * w.slot_bytes : nullptr;
	w.held = m.slot;
	w.last = number == plan_.last_of(plan_.worker_of(number));
	giving_ = &w;
	return true;
}

void Workers::give_back()
{
	Worker *w = giving_;
	giving_ = nullptr;
	if (!w || w->socket < 0)
		return;
	// Its work is done: the socket's end lets it go.
	if (w->last) {
		close(w->socket);
		w->socket = -1;
		return;
	}
	if (w->held < 0)
		return;
	SlotBack back{w->held};
	w->held = -1;
	// A worker gone is found at its next frame.
	send(w->socket, &back, sizeof back, MSG_NOSIGNAL);
}

} // namespace qvl

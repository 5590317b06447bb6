/*
 * Gives tests private folders, file and text helpers, child programs run to their end, GTK event
 * and widget walks, and an X server. The two folder functions each keep their path in a
 * function-local static, so repeated calls return the same folder. The Xvfb constructor forks the
 * server, learns its display number through a pipe, then polls display_answers; the destructor
 * ends and reaps it.
 */
#include "support.h"

#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace qvltest {

std::string private_home()
{
	static std::string home;
	if (home.empty()) {
		gchar *dir = g_dir_make_tmp("qvl-home-XXXXXX", nullptr);
		if (!dir)
			throw std::runtime_error("cannot make a home folder");
		home = dir;
		g_free(dir);
		setenv("HOME", home.c_str(), 1);
		// Compares the text of both paths: a mismatch means GLib looked up the home before setenv
		// and would go on handing out the earlier one.
		if (home != g_get_home_dir())
			throw std::runtime_error("GLib already read another HOME");
	}
	std::string xmms = home + "/.xmms";
	std::string cmd = "rm -rf '" + xmms + "'";
	if (std::system(cmd.c_str()) != 0)
		throw std::runtime_error("cannot empty " + xmms);
	return home;
}

std::string temp_dir()
{
	static std::string dir;
	if (dir.empty()) {
		gchar *d = g_dir_make_tmp("qvl-test-XXXXXX", nullptr);
		if (!d)
			throw std::runtime_error("cannot make a temporary folder");
		dir = d;
		g_free(d);
	}
	return dir;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream s;
	s << in.rdbuf();
	return s.str();
}

void write_file(const std::string &path, const std::string &text)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << text;
}

std::vector<std::string> filled_lines(const std::string &text)
{
	std::vector<std::string> out;
	std::istringstream in(text);
	// "a\n\nb" gives "a" and "b"; a line holding only spaces is kept.
	for (std::string line; std::getline(in, line);)
		if (!line.empty())
			out.push_back(line);
	return out;
}

Run run_program(const std::vector<std::string> &argv,
                const std::vector<std::pair<std::string, std::string>> &env)
{
	// Borrows the strings of argv, which must outlive the spawn.
	std::vector<gchar *> args;
	for (const std::string &a : argv)
		args.push_back(const_cast<gchar *>(a.c_str()));
	args.push_back(nullptr);
	gchar **envp = g_get_environ();
	// g_environ_setenv takes over the array and may move it, so its result must replace envp. This
	// process's own environment stays unchanged.
	for (const auto &[name, value] : env)
		envp = g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);
	Run run;
	gchar *out = nullptr, *err = nullptr;
	gint wait_status = 0;
	GError *error = nullptr;
	if (g_spawn_sync(nullptr, args.data(), envp, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
	                 &wait_status, &error)) {
		// A child ended by a signal leaves status at -1.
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

void pump_gtk()
{
	while (gtk_events_pending())
		gtk_main_iteration_do(FALSE);
}

namespace {
void collect(GtkWidget *widget, gpointer out)
{
	// Added before its children, so a parent precedes everything inside it.
	static_cast<std::vector<GtkWidget *> *>(out)->push_back(widget);
	if (GTK_IS_CONTAINER(widget))
		gtk_container_forall(GTK_CONTAINER(widget), collect, out);
}
} // namespace

std::vector<GtkWidget *> widget_tree(GtkWidget *window)
{
	std::vector<GtkWidget *> all;
	gtk_container_forall(GTK_CONTAINER(window), collect, &all);
	return all;
}

bool display_answers(const char *display)
{
	Display *d = XOpenDisplay(display);
	if (!d)
		return false;
	XCloseDisplay(d);
	return true;
}

Xvfb::Xvfb(const std::vector<std::string> &extra_args)
{
	// Xvfb picks a free display itself and writes its number to -displayfd.
	int fds[2];
	if (pipe(fds) != 0)
		return;
	pid_t pid = fork();
	if (pid == 0) {
		close(fds[0]);
		int devnull = open("/dev/null", O_RDWR);
		dup2(devnull, 1);
		dup2(devnull, 2);
		std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
		                                  "1280x1024x24", "-nolisten", "tcp", "-noreset"};
		args.insert(args.end(), extra_args.begin(), extra_args.end());
		std::vector<char *> argv;
		for (auto &a : args)
			argv.push_back(a.data());
		argv.push_back(nullptr);
		execvp("Xvfb", argv.data());
		// Leaves without running the parent's exit handlers or flushing its copied stdio buffers.
		_exit(127);
	}
	// While the parent held this write end, the read below would never see end of file if the
	// server died early.
	close(fds[1]);
	if (pid < 0) {
		close(fds[0]);
		return;
	}
	pid_ = pid;
	std::string number;
	char c;
	// "99" and a newline give display ":99".
	while (read(fds[0], &c, 1) == 1 && c != '\n')
		number += c;
	close(fds[0]);
	// End of file before any digit: the server failed to start, so it is reaped and ok() turns
	// false.
	if (number.empty()) {
		kill(pid_, SIGTERM);
		waitpid(pid_, nullptr, 0);
		pid_ = -1;
		return;
	}
	display_ = ":" + number;
	// At most 200 sleeps of 25 ms, about 5 s.
	for (int i = 0; i < 200 && !display_answers(display_.c_str()); i++)
		usleep(25000);
}

Xvfb::~Xvfb()
{
	if (pid_ > 0) {
		kill(pid_, SIGTERM);
		waitpid(pid_, nullptr, 0);
	}
}

} // namespace qvltest

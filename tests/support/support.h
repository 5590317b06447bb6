// Shared pieces of the test programs: a private home folder, X servers of
// their own, and a spy on the buffer swap and the event poll.
#ifndef QVL_TEST_SUPPORT_H
#define QVL_TEST_SUPPORT_H

#include <string>
#include <utility>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace qvltest {

// A fresh home folder for this process, set as HOME before anything asks
// GLib for it (GLib reads HOME once). Its ~/.xmms is emptied on every call.
std::string private_home();
// A folder of this process's own for the files a test makes, the same on
// every call.
std::string temp_dir();
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);
// The non-blank lines of a text, in order.
std::vector<std::string> filled_lines(const std::string &text);

// A program run to its end, with extra environment variables; `status` is
// its exit status, or -1 when it did not exit normally (a crash).
struct Run {
	int status = -1;
	std::string out, err;
};
Run run_program(const std::vector<std::string> &argv,
                const std::vector<std::pair<std::string, std::string>> &env = {});

// Runs GTK's main loop until no event is left waiting.
void pump_gtk();
// Every widget below `window`, depth first, internal ones included.
std::vector<GtkWidget *> widget_tree(GtkWidget *window);

// An Xvfb of the test's own, started with extra arguments (such as
// "-extension GLX") on a free display and waited for until it answers.
class Xvfb {
public:
	explicit Xvfb(const std::vector<std::string> &extra_args = {});
	~Xvfb();
	Xvfb(const Xvfb &) = delete;
	Xvfb &operator=(const Xvfb &) = delete;
	const std::string &display() const { return display_; }
	bool ok() const { return pid_ > 0; }

private:
	int pid_ = -1;
	std::string display_;
};

// True when `display` accepts a connection.
bool display_answers(const char *display);

// Spy on SDL_GL_SwapBuffers and SDL_PollEvent (in programs that link the
// spy). Each swap first reads the back buffer, so the frame can be looked at
// exactly as it was drawn.
struct Frame {
	int width = 0, height = 0;
	std::vector<unsigned char> rgb; // bottom row first, as glReadPixels gives it
	const unsigned char *at(int x, int y_from_top) const
	{
		return &rgb[((height - 1 - y_from_top) * width + x) * 3];
	}
};
int swap_count();
int poll_count();
const Frame &last_frame();

} // namespace qvltest

#endif

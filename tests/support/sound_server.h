// SPDX-License-Identifier: GPL-2.0-or-later
/* A sound server of a test's own, the one the machine's desktop would run:
 * PipeWire (PipeWire, WirePlumber and pipewire-pulse) where it has them,
 * PulseAudio where it has that. Its folders and configuration are the
 * test's (XDG_RUNTIME_DIR and the rest below a folder the test names), it
 * finds no sound card, and its clients find it by the environment env()
 * gives alone, so nothing of the machine's own sound set-up is touched or
 * used.
 *
 * QVL_TEST_SOUND_SERVER=pipewire or =pulseaudio picks one where the
 * machine has both (PulseAudio otherwise, as a machine that has it was set
 * up for it). */
#ifndef QVL_TEST_SOUND_SERVER_H
#define QVL_TEST_SOUND_SERVER_H

#include "support.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace qvltest {

class SoundServer {
public:
	enum Kind { none, pulseaudio, pipewire };

	/* The server the machine has (or the one QVL_TEST_SOUND_SERVER names),
	 * none with the reason in `why` when it has neither. */
	static Kind machine_kind(std::string &why);

	/* A server below `root` (a folder of the test's own), not started. */
	explicit SoundServer(const std::string &root);
	~SoundServer();
	SoundServer(const SoundServer &) = delete;
	SoundServer &operator=(const SoundServer &) = delete;

	Kind kind() const { return kind_; }
	/* "PulseAudio" or "PipeWire", for messages. */
	const char *name() const;
	/* What its clients need in their environment. */
	const Env &env() const { return env_; }
	/* The socket its PulseAudio clients connect to. */
	std::string socket() const { return root_ + "/run/socket"; }

	/* Starts it and waits until it answers; false with a test failure
	 * (and its log) when it does not. Also after stop(), in the same
	 * folders: a server started again. */
	bool start();
	/* Ends it at once, as a server that crashed or was killed. */
	void stop();
	bool running() const { return !pids_.empty(); }

	/* pactl with `args`: true when it exits with 0, its output in `out`. */
	bool pactl(const std::vector<std::string> &args, std::string *out = nullptr) const;
	/* Loads a module of the PulseAudio protocol (module-null-sink ...), as
	 * both servers take them; false with a test failure when it fails. */
	bool load(const std::string &module_and_args);

	/* What the server wrote, for a failure's message. */
	std::string log() const;

private:
	void write_pipewire_config();

	std::string root_;
	Kind kind_;
	Env env_;
	std::vector<pid_t> pids_;
};

} // namespace qvltest

#endif

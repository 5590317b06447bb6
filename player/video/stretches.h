// SPDX-License-Identifier: GPL-2.0-or-later
/* A video drawn by several processes at once. Mesa's software renderer
 * finishes one frame at a time, so one drawing thread cannot keep the
 * encoder busy at the smaller sizes; and the plug-in is one SDL window
 * and one set of globals per process, so more drawing takes more
 * processes. The program the user ran starts copies of itself (workers)
 * on the same command line, deals them stretches of the video in turn,
 * takes their frames in order and makes the video of them as it makes one
 * of its own frames.
 *
 * A stretch comes out exactly as a single run draws it: a worker hands the
 * plug-in every delivery from the track's start, those before its stretch
 * with no OpenGL context current (Guest::set_unseen), so the plug-in's
 * state (its ring of rows, the ring's position, the sky's turn, a running
 * sum of every frame) is the single run's at the stretch's first frame,
 * for the cost of the spectrum and the plug-in's own arithmetic.
 *
 * The frames travel in shared memory: each worker has `length` slots of
 * one frame each, and a socket to the program (SOCK_SEQPACKET) says which
 * frame a slot holds and gives the slot back once it was copied out. */
#ifndef QVL_PLAYER_STRETCHES_H
#define QVL_PLAYER_STRETCHES_H

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace qvl {

/* Who draws which frames: stretches of `length` frames, dealt in turn to
 * `workers` processes, frame 0 to worker 0. */
struct StretchPlan {
	int workers = 1;
	int length = 1;
	long total = 0; // frames in the video

	int worker_of(long frame) const { return int(frame / length % workers); }
	bool last_of_stretch(long frame) const { return frame % length == length - 1 || frame == total - 1; }
	/* The last frame `worker` draws; -1: none. */
	long last_of(int worker) const;
};

/* The processes to draw a video of `total` frames of width x height with,
 * when the user did not say: more where the drawing is cheap next to the
 * encoding and enough cores share them, one (drawn in this process) where
 * more would buy nothing. */
int default_workers(int width, int height, long total, int cores);

/* The plan for `workers` processes. */
StretchPlan plan_stretches(int workers, long total);

/* What a worker is told, in its environment. */
struct WorkerRole {
	int socket = -1;  // to the program, at this descriptor
	int index = 0;    // 0 .. plan.workers - 1
	pid_t parent = 0; // the program that started it
	StretchPlan plan;
};

/* The role this process was started in, taken out of the environment (so
 * that nothing it starts inherits it); false in the program the user ran. */
bool take_worker_role(WorkerRole &role);

/* The messages on a worker's socket. */
struct WorkerMessage {
	enum Kind : int32_t { ready, frame } kind = frame;
	int32_t slot = -1;   // ready: the slots; frame: where it is, -1 when the plug-in drew none
	int64_t number = 0;  // the frame's
	int32_t width = 0, height = 0; // ready: the slot's room, in pixels; frame: the frame's size
};
struct SlotBack {
	int32_t slot = -1;
};

/* A message on a worker's socket, with the descriptor `fd` passed along
 * (-1: none); false when it did not go. */
bool send_message(int socket, const WorkerMessage &message, int fd = -1);
/* The next message, and the descriptor that came with it in `fd` (-1:
 * none; the caller closes it); false at the socket's end or for a message
 * of another size. */
bool receive_message(int socket, WorkerMessage &message, int &fd);

/* A frame as a worker handed it over. */
struct WorkerFrame {
	bool drawn = false;
	int width = 0, height = 0;
	const unsigned char *pixels = nullptr; // B, G, R, A, bottom row first
};

/* The workers of one video, seen from the program the user ran. One
 * thread calls every member. */
class Workers {
public:
	Workers() = default;
	/* Stops the workers still running and waits for them. */
	~Workers();
	Workers(const Workers &) = delete;
	Workers &operator=(const Workers &) = delete;

	/* Starts the plan's workers; false with one line in `error`. */
	bool start(const StretchPlan &plan, std::string &error);
	/* Waits till each has started the plug-in: the size its frames come
	 * at. False with one line in `error` (a worker's own, as a single run
	 * would have said it). */
	bool ready(int &width, int &height, std::string &error);
	/* Frame `number`, the next in order, from its worker, waited for;
	 * valid till give_back(). False with one line in `error`. */
	bool next(long number, WorkerFrame &frame, std::string &error);
	/* The slot of the frame next() gave back to its worker. */
	void give_back();

private:
	struct Worker {
		pid_t pid = -1;
		int socket = -1, log = -1; // log: its standard error
		unsigned char *slots = nullptr;
		size_t slot_bytes = 0, mapped = 0;
		int slot_count = 0, width = 0, height = 0;
		int held = -1; // the slot next() gave out
		bool last = false; // and it held the worker's last frame
	};
	bool failed(Worker &w, const std::string &why, std::string &error);
	void stop(Worker &w);

	StretchPlan plan_;
	std::vector<Worker> workers_;
	Worker *giving_ = nullptr;
};

} // namespace qvl

#endif

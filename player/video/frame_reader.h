// SPDX-License-Identifier: GPL-2.0-or-later
/* The frames of a video read back from the plug-in without the drawing
 * waiting on them. Where the plug-in draws into whatever framebuffer is
 * bound (as ours does) and the driver draws a framebuffer of a program's
 * exactly as the window's (Mesa, with GL_MESA_framebuffer_flip_y), its
 * frames go in turn into the window's back buffer and into a framebuffer
 * of ours of the same size and kind, and none is swapped to the screen:
 * at each swap the frame just finished stays where it is while the next
 * one is drawn into the other, and it is copied out at the next swap,
 * when the driver has long finished it, beside the drawing. (The first
 * frame is read at its swap: a frame is kept in the window only once the
 * plug-in has drawn one into ours, so that one which binds the window's
 * framebuffer itself does not draw over it.) A video is
 * made of what was drawn; what the window shows meanwhile is no part of
 * it. Otherwise (another driver; a plug-in that binds a framebuffer of
 * its own, or one whose window changes size) each frame is read at its
 * swap, from the buffer it was drawn into, and swapped as always.
 *
 * Every call is made with the plug-in's OpenGL context current, on its
 * thread: at its swap, or through Guest::with_context. */
#ifndef QVL_PLAYER_FRAME_READER_H
#define QVL_PLAYER_FRAME_READER_H

#include <memory>

namespace qvl {

class FrameReader {
public:
	FrameReader();
	~FrameReader();
	FrameReader(const FrameReader &) = delete;
	FrameReader &operator=(const FrameReader &) = delete;

	/* At the swap: keeps the finished width x height frame where it was
	 * drawn, and binds the other buffer for the next one; or reads it at
	 * once. True when it is kept: then the swap must not be made. At most
	 * two frames are pending: the one before this must have been taken. */
	bool start(int width, int height);
	/* Whether a frame is pending, and the oldest one's size. */
	bool pending(int &width, int &height) const;
	/* The oldest pending frame, copied into `pixels` (width x height x 4
	 * bytes as pending() gave them: B, G, R, A, bottom row first); false
	 * when none is pending. */
	bool take(unsigned char *pixels);
	/* Forgets the newest pending frame: one drawn over again before the
	 * next delivery. */
	void drop_newest();
	/* Our framebuffer freed, the window's bound again. */
	void release();

private:
	struct State;
	std::unique_ptr<State> s_;
};

} // namespace qvl

#endif

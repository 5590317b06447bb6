// SPDX-License-Identifier: GPL-2.0-or-later
/* A loaded plug-in's callbacks as a host makes them. The plug-in is a guest
 * in the host's process and shares it with whatever else the host runs:
 *
 * - OpenGL. A plug-in that draws keeps a context of its own (GLX, or EGL
 *   where its SDL draws natively on Wayland) and counts on finding it
 *   current in each callback; so does any other OpenGL user on the same
 *   thread (a host's own visualizations, through GLX or EGL). Each call
 *   makes the plug-in's context current, and gives back afterwards
 *   whatever was current before it, in GLX and in EGL (also nothing).
 *   Whatever is current when a call returns is the plug-in's from then on, so a context the plug-in makes
 *   in init, or makes anew later, is followed.
 * - Its window. For a plug-in that draws through SDL 1.2, a close request
 *   from the window manager calls `on_close`, from whatever thread SDL
 *   reads its window's events on (its event thread, when the plug-in asked
 *   for one), so a host hands it to its main loop. The plug-in still gets
 *   the request, as before. SDL 1.2 has one window per process, and one
 *   plug-in at a time is watched.
 * - Its requests to be switched off (the record's disable_plugin), which
 *   come from inside one of its own callbacks: `on_disable` is called
 *   there, so a host acts on it once that callback has returned. One
 *   plug-in at a time has its requests taken.
 * - X errors. An X error the plug-in causes in a call is caught and said
 *   once on standard error, in one line, and the plug-in is switched off
 *   through its record's disable_plugin, as it would ask itself; until its
 *   cleanup it is not called again. The host's own X error handler is
 *   back after each call (x_error_trap.h).
 * - Its keys. A plug-in that draws through SDL 1.2 into a window it does
 *   not own gets no key events from the X server: `push_key` hands it one,
 *   as a press of an SDL key symbol, for its next event poll. A host may
 *   watch the keys pressed in the plug-in's own window (`on_key`, from
 *   SDL's event thread like `on_close`) and take one from the plug-in;
 *   the keys it pushed itself are not shown to it.
 * - Its window's class, "Quorvale", as SDL takes it from
 *   SDL_VIDEO_X11_WMCLASS; one the user set is kept.
 *
 * All calls come from the thread that calls init, one at a time; a
 * callback the record leaves null is not called. */
#ifndef QVL_HOST_GUEST_H
#define QVL_HOST_GUEST_H

#include <xmms/plugin.h>

#include <memory>

namespace qvl {

class Guest {
public:
	explicit Guest(VisPlugin *vp);
	~Guest();
	Guest(const Guest &) = delete;
	Guest &operator=(const Guest &) = delete;

	/* Set before init; `data` is handed back. */
	void set_on_close(void (*on_close)(void *data), void *data);
	/* Set before init; true from `on_key` keeps that key press from the
	 * plug-in. */
	void set_on_key(bool (*on_key)(int sdl_key, void *data), void *data);
	/* From now on, while this guest lives, the record's disable_plugin
	 * calls `on_disable` with `data` (and after it, nothing). */
	void set_on_disable(void (*on_disable)(void *data), void *data);

	void init();
	void cleanup();
	void about();
	void configure();
	void playback_start();
	void playback_stop();
	void render_pcm(gint16 pcm[2][512]);
	void render_freq(gint16 freq[2][256]);
	/* Whether the plug-in's context stays current after each call, for a
	 * host that makes no OpenGL calls of its own on this thread between
	 * them (a video made offline): two context switches a call fewer,
	 * about a quarter of a millisecond a frame on Mesa's software
	 * renderer. Set before init. */
	void keep_context(bool keep);
	/* While set, the plug-in is called with no OpenGL context current: a
	 * delivery whose frame nobody will see (a process drawing part of a
	 * video, catching up to where its part starts) costs the plug-in's own
	 * work only, since its OpenGL calls then do nothing (libglvnd's, and
	 * Mesa's, dispatch without a current context). Only for a plug-in
	 * that asks OpenGL for nothing while it draws a frame and makes its
	 * OpenGL objects in init, as ours does: what it would ask or make in
	 * such a call is lost. */
	void set_unseen(bool unseen);
	/* Calls `fn` with `data` as a callback of the plug-in's is called, its
	 * OpenGL context current: a host's own work on the plug-in's frames
	 * (reading them back) outside its calls. */
	void with_context(void (*fn)(void *data), void *data);
	/* A press of `sdl_key` (an SDLKey) for the plug-in's SDL 1.2; false
	 * when it has none or its queue is full. */
	bool push_key(int sdl_key);

private:
	struct Binding;
	template <class Call> void call(Call &&c);
	void watch_close();
	void unwatch_close();

	VisPlugin *vp_;
	std::unique_ptr<Binding> mine_; // the plug-in's context, or none
	void (*on_close_)(void *) = nullptr;
	void *on_close_data_ = nullptr;
	bool (*on_key_)(int, void *) = nullptr;
	void *on_key_data_ = nullptr;
	bool watching_ = false;
	bool taking_disable_ = false;
	bool x_failed_ = false; // switched off by an X error, till its cleanup
	bool quiet_ = false;
	bool keeps_context_ = false;
	bool unseen_ = false;
};

} // namespace qvl

#endif

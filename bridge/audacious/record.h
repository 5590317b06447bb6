// SPDX-License-Identifier: GPL-2.0-or-later
/* The Quorvale side of the Audacious plug-in: libqvl.so's record, loaded as
 * the player stand-in loads it, and the calls Audacious's events become.
 * Kept apart from the Audacious side because both name their plug-in type
 * VisPlugin. Everything here runs on Audacious's main thread. */
#ifndef QVL_AUDACIOUS_RECORD_H
#define QVL_AUDACIOUS_RECORD_H

#include <string>

namespace qvl {
namespace bridge {

/* The environment variable that names libqvl.so in place of its installed
 * path. */
constexpr const char *library_variable = "QUORVALE_LIBQVL";

/* Loads the library if it is not yet loaded and makes ready for the
 * record's start. When the library cannot be loaded, writes one line to
 * Audacious's log, shows it to the user too and returns false: renders do
 * nothing, and the next enable, About and settings try again (a line and a
 * message each time). `disable` is what the record's disable_plugin
 * request and a close of its window end in; it may be called from any
 * thread. */
bool enable(void (*disable)());
/* Runs the record's init: drawing into the X window `xid` (SDL_WINDOWID,
 * set for the init only), or with 0 in a window of its own, at `position`
 * ("x,y" on the screen, SDL_VIDEO_WINDOW_POS) when given. False when the
 * record did not get a window (its init failed); it is stopped again. */
bool start(unsigned long xid, const char *position = nullptr);
/* The record's cleanup, when it started; renders do nothing till the next
 * start. */
void stop();
/* A key press for the record's own SDL, as its window would give it. */
void push_key(int sdl_key);
/* `on_key` sees the keys pressed in the record's own window, from SDL's
 * event thread; true keeps the key from the record. */
void watch_keys(bool (*on_key)(int sdl_key));
/* stop(), and nothing more till the next enable. */
void disable();
/* The folder libqvl.so is loaded from (or would be), where the dock
 * modules lie beside it. */
std::string library_folder();
/* 512 frames of `channels` interleaved samples, as Audacious hands them:
 * one delivery to the record, its spectrum and PCM as it asks. */
void render(const float *pcm, int channels);
/* The record's About box and settings dialog, on Audacious's request. */
void about();
void configure();
/* libqvl.so's handle, loading it if need be (as enable does), or null. */
void *library();

/* The terrain colour, red, green and blue, nominally 0..1, for Audacious's
 * settings page (colour.cpp). Reading takes the configuration file's keys
 * over the plug-in's defaults. Writing saves one component (0 red, 1 green,
 * 2 blue) and nothing else, keeping every other line of the file; a running
 * landscape takes it from the file at its next frame. False, with the
 * message for the user, when it could not be saved. Without the library,
 * reading gives the defaults and writing does nothing (enable, About and
 * settings have told the user why). */
void read_colour(double rgb[3]);
bool write_component(int index, double value, std::string &error);

} // namespace bridge
} // namespace qvl

#endif

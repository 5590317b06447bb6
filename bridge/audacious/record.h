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

/* Loads the library if it is not yet loaded, then runs the record's init.
 * When the library cannot be loaded, writes one line to Audacious's log,
 * shows it to the user too and returns false: renders do nothing, and the
 * next enable, About and settings try again (a line and a message each
 * time). `disable` is what the record's disable_plugin request and a close
 * of its window end in; it may be called from any thread. */
bool enable(void (*disable)());
/* The record's cleanup; nothing when enable did not get that far. */
void disable();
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
bool write_component(int index, double value, std::string &why);

} // namespace bridge
} // namespace qvl

#endif

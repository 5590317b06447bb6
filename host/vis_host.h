// SPDX-License-Identifier: GPL-2.0-or-later
/* Loading a visualization plug-in the way the player does: dlopen, the
 * record from get_vplugin_info, the members the host owns filled in, the
 * record checked. */
#ifndef QVL_HOST_VIS_HOST_H
#define QVL_HOST_VIS_HOST_H

#include <xmms/plugin.h>

#include <string>

namespace qvl {

/* The plug-in's record, or nullptr with `error` set to one line naming the
 * path and what is wrong. The record's handle, filename and session are
 * filled in, and disable_plugin points to `disable` (may be null). */
VisPlugin *load_vis_plugin(const std::string &path, int session,
                           void (*disable)(VisPlugin *), std::string &error);
/* Closes the library; the record must be disabled first. */
void unload_vis_plugin(VisPlugin *vp);

/* How many spectrum channels to deliver: 0, 1 or 2. The record says 1 for
 * one mixed channel and any other positive number for two. */
int freq_channels(const VisPlugin *vp);

} // namespace qvl

#endif

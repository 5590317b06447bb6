// SPDX-License-Identifier: GPL-2.0-or-later
/* A worker's side of a video drawn by several processes (stretches.h):
 * the plug-in started as for a video of its own, every delivery of the
 * track handed to it in order up to the worker's last frame, its own
 * stretches drawn and their frames handed over, the others' unseen. */
#ifndef QVL_PLAYER_STRETCH_WORKER_H
#define QVL_PLAYER_STRETCH_WORKER_H

#include "offline_render.h"
#include "stretches.h"

namespace qvl {

/* The exit status: 0 once its last frame is handed over; 1 when something
 * failed, said in one line on standard error (which the program that
 * started it reads); 128 plus a stop signal's number. */
int run_stretch_worker(VisPlugin *vp, Source &source, const VideoOptions &options, const WorkerRole &role);

} // namespace qvl

#endif

// SPDX-License-Identifier: GPL-2.0-or-later
/* The OpenGL driver a plug-in loaded, kept loaded for the life of the
 * process. A plug-in that shuts SDL down whenever it is switched off closes
 * its X connection, and with the last one libGL unloads the driver; Mesa's
 * drivers never give back some memory they take once per load (the
 * software renderers map a 10 MiB executable heap for generated code and
 * write into it), so every enable after a disable would cost it again.
 * Call after each successful start of a plug-in; only what is loaded then
 * is kept, each once. */
#ifndef QVL_HOST_GL_DRIVER_H
#define QVL_HOST_GL_DRIVER_H

namespace qvl {

void keep_gl_driver_loaded();

} // namespace qvl

#endif

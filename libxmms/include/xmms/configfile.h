// SPDX-License-Identifier: GPL-2.0-or-later
/* The player's per-user configuration file: INI text of "[section]" lines
 * followed by "key=value" lines.
 *
 * A file opened and written back keeps every line the reader does not
 * change byte for byte, in its order, including blank lines, comments and
 * lines it does not understand. Keys and values are matched with the
 * surrounding blanks stripped. Floats are written in the C locale as the
 * shortest text that reads back the same single-precision value. A UTF-8
 * byte-order mark at the start is kept and not taken as text; a new or
 * rewritten line ends in "\r\n" when most of the file's lines do (a
 * rewritten line keeps the end it had).
 *
 * The readers return TRUE and set *value only when the key is present and
 * its value is well-formed (for numbers: the whole value is a finite number
 * of the type); otherwise they return FALSE and leave *value untouched. */
#ifndef XMMS_CONFIGFILE_H
#define XMMS_CONFIGFILE_H

#include <glib.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _ConfigFile ConfigFile;

/* An empty configuration. Never NULL. */
ConfigFile *xmms_cfg_new(void);
/* The file's contents, or NULL when it is not a regular file (links
 * followed) of at most 16 MiB that can be read. Never blocks: a FIFO or a
 * device is not opened. With NULL, errno says why: ENOENT when nothing is
 * there, EISDIR for a folder, ENODEV for a FIFO, device or socket, EFBIG
 * for a file over 16 MiB, or what the system said. */
ConfigFile *xmms_cfg_open_file(const gchar *filename);
/* Replaces the file atomically (a temporary file in the same folder,
 * flushed to disk, renamed over it), keeping the old file's permissions.
 * Symbolic links are followed and stay: the regular file at their end is
 * replaced, or created when they dangle into a folder that exists. A new
 * file is private to the user (0600).
 *
 * Written back to the file it was opened from (or, for xmms_cfg_new, to
 * any file), the configuration is merged: its writes are made again on the
 * file as it is at the moment of the save, so another program's changes
 * since the open stay. The file is re-read under an exclusive flock(2) of
 * the folder that holds it (links followed), which other programs may take
 * too, and the rename is made only if the file is still what was read;
 * else the merge is made again. Written to another file, the configuration
 * goes there as it is.
 *
 * FALSE, with nothing changed, when nothing could be written; when the
 * name leads to anything but a regular file or to nothing (a folder, FIFO,
 * device or socket); when the file is larger than 16 MiB, cannot be read,
 * or the user may not write it; and when it kept changing under the save.
 * errno then says why, as for xmms_cfg_open_file, with EFBIG for a merge
 * that would pass 16 MiB and EAGAIN for a file that kept changing. */
gboolean xmms_cfg_write_file(ConfigFile *cfg, const gchar *filename);
void xmms_cfg_free(ConfigFile *cfg);

/* *value becomes a new string for g_free. */
gboolean xmms_cfg_read_string(ConfigFile *cfg, const gchar *section, const gchar *key, gchar **value);
gboolean xmms_cfg_read_int(ConfigFile *cfg, const gchar *section, const gchar *key, gint *value);
/* "TRUE" or "FALSE", in any case. */
gboolean xmms_cfg_read_boolean(ConfigFile *cfg, const gchar *section, const gchar *key, gboolean *value);
gboolean xmms_cfg_read_float(ConfigFile *cfg, const gchar *section, const gchar *key, gfloat *value);

/* Replace the key's line in place, or add it after the section's last key,
 * or add the section at the end of the file. A value is written as given:
 * it must not hold a newline. */
void xmms_cfg_write_string(ConfigFile *cfg, const gchar *section, const gchar *key, const gchar *value);
void xmms_cfg_write_int(ConfigFile *cfg, const gchar *section, const gchar *key, gint value);
void xmms_cfg_write_boolean(ConfigFile *cfg, const gchar *section, const gchar *key, gboolean value);
void xmms_cfg_write_float(ConfigFile *cfg, const gchar *section, const gchar *key, gfloat value);

#ifdef __cplusplus
}
#endif

#endif

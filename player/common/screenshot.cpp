// SPDX-License-Identifier: GPL-2.0-or-later
// Grabbing the plug-in's frame at its buffer swap, and saving it with libpng.
#include "screenshot.h"

#include "output_file.h"
#include "shared_file.h"

#include <GL/gl.h>
#include <SDL.h>
#include <glib.h>
#include <png.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qvl {

namespace {

bool armed;
int width, height;
std::vector<unsigned char> frame; // bottom row first, as OpenGL reads it

void grab()
{
	SDL_Surface *screen = SDL_GetVideoSurface();
	if (!screen || !(screen->flags & SDL_OPENGL))
		return;
	width = screen->w;
	height = screen->h;
	frame.resize(size_t(width) * height * 3);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	// The window's back buffer, or the framebuffer a video draws into
	// (frame_reader.h), which has only the one colour buffer.
	GLint read = 0;
	glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
	if (read == 0)
		glReadBuffer(GL_BACK);
	glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, frame.data());
}

} // namespace

void arm_frame_grab(bool on)
{
	armed = on;
}

void grab_armed_frame()
{
	if (armed)
		grab();
}

void keep_frame(const unsigned char *bgra, int w, int h)
{
	width = w;
	height = h;
	frame.resize(size_t(w) * h * 3);
	for (size_t i = 0, n = size_t(w) * h; i < n; i++) {
		frame[3 * i] = bgra[4 * i + 2];
		frame[3 * i + 1] = bgra[4 * i + 1];
		frame[3 * i + 2] = bgra[4 * i];
	}
}

bool save_screenshot(const std::string &path, bool replace_read_only, std::string &error)
{
	if (frame.empty()) {
		error = path + ": no frame to save: the plug-in drew none";
		return false;
	}
	png_image image;
	std::memset(&image, 0, sizeof image);
	image.version = PNG_IMAGE_VERSION;
	image.width = width;
	image.height = height;
	image.format = PNG_FORMAT_RGB;
	// libpng's fast writing (no filters, zlib's level 3): about a tenth of
	// its default's time for a picture about 40% larger (a 640x480 frame of
	// the landscape in 10 ms and 300 KB, against 55 ms and 220 KB), since
	// the picture is made while the user waits for the run to end.
	image.flags = PNG_IMAGE_FLAG_FAST;
	// Encoded in memory, once, into room for the largest it can take, then
	// written as an OutputFile, so a save that fails (a full disk) leaves
	// the old picture whole. A negative stride tells libpng that the rows
	// run bottom up.
	png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
	std::vector<unsigned char> png(size);
	if (!png_image_write_to_memory(&image, png.data(), &size, 0, frame.data(), -width * 3, nullptr)) {
		error = path + ": cannot save the picture: " + image.message;
		png_image_free(&image);
		return false;
	}
	OutputFile out;
	if (!out.open(path, replace_read_only, "cannot save the picture", error))
		return false;
	if (!shared_file::write_all(out.fd(), png.data(), size)) {
		error = path + ": cannot save the picture: " + g_strerror(errno);
		return false;
	}
	if (!out.commit(error))
		return false;
	return true;
}

} // namespace qvl

// SPDX-License-Identifier: GPL-2.0-or-later
// A video's frames read back through pixel buffers, drawn into a framebuffer of ours.
#include "frame_reader.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace qvl {

namespace {

// The calls past OpenGL 1.1, as the driver gives them: framebuffers are
// OpenGL 3.0's. An older driver draws into the window, as always.
struct Calls {
	PFNGLGENFRAMEBUFFERSPROC gen_framebuffers;
	PFNGLDELETEFRAMEBUFFERSPROC delete_framebuffers;
	PFNGLBINDFRAMEBUFFERPROC bind_framebuffer;
	PFNGLFRAMEBUFFERRENDERBUFFERPROC framebuffer_renderbuffer;
	PFNGLCHECKFRAMEBUFFERSTATUSPROC check_framebuffer_status;
	PFNGLGENRENDERBUFFERSPROC gen_renderbuffers;
	PFNGLDELETERENDERBUFFERSPROC delete_renderbuffers;
	PFNGLBINDRENDERBUFFERPROC bind_renderbuffer;
	PFNGLRENDERBUFFERSTORAGEPROC renderbuffer_storage;
	PFNGLFRAMEBUFFERPARAMETERIPROC framebuffer_parameter; // null: a framebuffer of ours is not drawn the same
};

template <typename F> bool get(F &fn, const char *name)
{
	fn = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
	return fn != nullptr;
}

// Whether the driver has an extension, by OpenGL 3.0's list.
bool has_extension(const char *name)
{
	auto string_at = reinterpret_cast<PFNGLGETSTRINGIPROC>(SDL_GL_GetProcAddress("glGetStringi"));
	GLint count = 0;
	glGetIntegerv(GL_NUM_EXTENSIONS, &count);
	for (GLint i = 0; string_at && i < count; i++) {
		const char *e = reinterpret_cast<const char *>(string_at(GL_EXTENSIONS, GLuint(i)));
		if (e && std::strcmp(e, name) == 0)
			return true;
	}
	return false;
}

// False for a driver before OpenGL 3.0, or one that lacks a call.
bool load(Calls &c)
{
	const char *version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
	if (!version || std::atoi(version) < 3)
		return false;
	// A window's framebuffer is drawn upside down in Mesa, and one of a
	// program's the right way up, which moves where each pixel's colour
	// is sampled: a framebuffer of ours makes the same pixels only drawn
	// as the window's is.
	c.framebuffer_parameter = nullptr;
	if (has_extension("GL_MESA_framebuffer_flip_y"))
		get(c.framebuffer_parameter, "glFramebufferParameteri");
	return get(c.gen_framebuffers, "glGenFramebuffers") && get(c.delete_framebuffers, "glDeleteFramebuffers") &&
	       get(c.bind_framebuffer, "glBindFramebuffer") &&
	       get(c.framebuffer_renderbuffer, "glFramebufferRenderbuffer") &&
	       get(c.check_framebuffer_status, "glCheckFramebufferStatus") &&
	       get(c.gen_renderbuffers, "glGenRenderbuffers") && get(c.delete_renderbuffers, "glDeleteRenderbuffers") &&
	       get(c.bind_renderbuffer, "glBindRenderbuffer") && get(c.renderbuffer_storage, "glRenderbufferStorage");
}

// A finished frame not yet taken: still where it was drawn, or read into
// memory at its swap.
enum Where { in_memory, in_window, in_ours };

struct Slot {
	Where where = in_memory;
	std::vector<unsigned char> memory;
	int width = 0, height = 0;
	bool full = false;
};

} // namespace

struct FrameReader::State {
	bool loaded = false, modern = false;
	Calls gl{};
	Slot slots[2];
	int oldest = 0; // the slot taken next
	// Ours, and the window's back buffer, drawn into in turn while the
	// plug-in draws into whatever is bound; given up for good once it
	// binds another.
	GLuint framebuffer = 0, colour = 0, depth = 0;
	int width = 0, height = 0; // theirs
	Where drawing = in_window; // where the plug-in's next frame goes
	bool given_up = false;

	bool make_framebuffer(int w, int h);
	void free_framebuffer();
	void bind_read(Where where);
	void read(Slot &slot, unsigned char *pixels);
	void read_into_memory(Slot &slot);
};

FrameReader::FrameReader() : s_(std::make_unique<State>()) {}

FrameReader::~FrameReader() = default;

// The same buffers as the window's, so that every pixel comes out as it
// would there: its colour with or without alpha, its depth's precision.
// A window of other than 8 bits a colour keeps drawing there.
bool FrameReader::State::make_framebuffer(int w, int h)
{
	GLint red, green, blue, alpha, depth_bits, stencil;
	glGetIntegerv(GL_RED_BITS, &red);
	glGetIntegerv(GL_GREEN_BITS, &green);
	glGetIntegerv(GL_BLUE_BITS, &blue);
	glGetIntegerv(GL_ALPHA_BITS, &alpha);
	glGetIntegerv(GL_DEPTH_BITS, &depth_bits);
	glGetIntegerv(GL_STENCIL_BITS, &stencil);
	if (red != 8 || green != 8 || blue != 8 || (alpha != 0 && alpha != 8))
		return false;
	GLenum depth_format = 0;
	if (stencil == 8 && depth_bits == 24)
		depth_format = GL_DEPTH24_STENCIL8;
	else if (stencil == 0 && depth_bits == 16)
		depth_format = GL_DEPTH_COMPONENT16;
	else if (stencil == 0 && depth_bits == 24)
		depth_format = GL_DEPTH_COMPONENT24;
	else if (stencil == 0 && depth_bits == 32)
		depth_format = GL_DEPTH_COMPONENT32;
	else if (stencil != 0 || depth_bits != 0)
		return false;
	width = w;
	height = h;
	gl.gen_framebuffers(1, &framebuffer);
	gl.bind_framebuffer(GL_FRAMEBUFFER, framebuffer);
	gl.framebuffer_parameter(GL_FRAMEBUFFER, GL_FRAMEBUFFER_FLIP_Y_MESA, GL_TRUE);
	gl.gen_renderbuffers(1, &colour);
	gl.bind_renderbuffer(GL_RENDERBUFFER, colour);
	gl.renderbuffer_storage(GL_RENDERBUFFER, alpha ? GL_RGBA8 : GL_RGB8, w, h);
	gl.framebuffer_renderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
	if (depth_format) {
		gl.gen_renderbuffers(1, &depth);
		gl.bind_renderbuffer(GL_RENDERBUFFER, depth);
		gl.renderbuffer_storage(GL_RENDERBUFFER, depth_format, w, h);
		gl.framebuffer_renderbuffer(GL_FRAMEBUFFER, stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
		                            GL_RENDERBUFFER, depth);
	}
	gl.bind_renderbuffer(GL_RENDERBUFFER, 0);
	bool complete = gl.check_framebuffer_status(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
	gl.bind_framebuffer(GL_FRAMEBUFFER, 0);
	if (!complete)
		free_framebuffer();
	return complete;
}

// The window's bound again where ours was: one the plug-in bound stays.
void FrameReader::State::free_framebuffer()
{
	if (!framebuffer)
		return;
	GLint draw = 0, read = 0;
	glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
	glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
	if (GLuint(draw) == framebuffer)
		gl.bind_framebuffer(GL_DRAW_FRAMEBUFFER, 0);
	if (GLuint(read) == framebuffer)
		gl.bind_framebuffer(GL_READ_FRAMEBUFFER, 0);
	gl.delete_framebuffers(1, &framebuffer);
	gl.delete_renderbuffers(1, &colour);
	if (depth)
		gl.delete_renderbuffers(1, &depth);
	framebuffer = colour = depth = 0;
	drawing = in_window;
}

void FrameReader::State::bind_read(Where where)
{
	if (framebuffer)
		gl.bind_framebuffer(GL_READ_FRAMEBUFFER, where == in_ours ? framebuffer : 0);
	if (where == in_window)
		glReadBuffer(GL_BACK);
}

// From where it was drawn, which the drawing has left by now: the driver
// has finished the frame meanwhile, beside the drawing of the next one,
// and only copies it.
void FrameReader::State::read(Slot &slot, unsigned char *pixels)
{
	if (slot.where == in_memory) {
		std::memcpy(pixels, slot.memory.data(), slot.memory.size());
		// Only a frame the reader could not keep: its memory is not
		// needed again.
		std::vector<unsigned char>().swap(slot.memory);
		return;
	}
	bind_read(slot.where);
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
	// BGRA is the software renderer's own layout: a plain copy.
	glReadPixels(0, 0, slot.width, slot.height, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
	bind_read(drawing);
}

void FrameReader::State::read_into_memory(Slot &slot)
{
	std::vector<unsigned char> memory(size_t(slot.width) * size_t(slot.height) * 4);
	read(slot, memory.data());
	slot.memory = std::move(memory);
	slot.where = in_memory;
}

bool FrameReader::start(int width, int height)
{
	State &s = *s_;
	if (!s.loaded) {
		s.loaded = true;
		s.modern = load(s.gl);
	}
	GLint draw = 0, read = 0;
	if (s.modern) {
		glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
		glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
	}
	const GLuint expected = s.drawing == in_ours ? s.framebuffer : 0;
	Slot &slot = s.slots[(s.oldest + (s.slots[s.oldest].full ? 1 : 0)) % 2];
	slot.width = width;
	slot.height = height;
	slot.full = true;
	slot.where = s.drawing;
	// The plug-in bound another framebuffer, or its window changed size:
	// each frame is read at its swap from then on.
	if (s.framebuffer && (GLuint(draw) != expected || width != s.width || height != s.height)) {
		for (Slot &waiting : s.slots)
			if (waiting.full && &waiting != &slot)
				s.read_into_memory(waiting);
		s.gl.bind_framebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
		s.given_up = true;
	}
	if (!s.framebuffer && !s.given_up && s.modern && s.gl.framebuffer_parameter && draw == 0)
		s.given_up = !s.make_framebuffer(width, height);
	if (s.given_up || !s.framebuffer) {
		// Read now from what the plug-in drew into, before the next frame
		// is drawn over it.
		if (read == 0)
			glReadBuffer(GL_BACK);
		slot.memory.resize(size_t(width) * size_t(height) * 4);
		glPixelStorei(GL_PACK_ALIGNMENT, 4);
		glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, slot.memory.data());
		slot.where = in_memory;
		s.free_framebuffer();
		return false;
	}
	// Kept where it is till the next swap, and the next frame drawn into
	// the other one: the window's back buffer is not swapped.
	s.drawing = s.drawing == in_ours ? in_window : in_ours;
	s.gl.bind_framebuffer(GL_FRAMEBUFFER, s.drawing == in_ours ? s.framebuffer : 0);
	return true;
}

bool FrameReader::pending(int &width, int &height) const
{
	const Slot &slot = s_->slots[s_->oldest];
	width = slot.width;
	height = slot.height;
	return slot.full;
}

void FrameReader::drop_newest()
{
	State &s = *s_;
	Slot &next = s.slots[(s.oldest + 1) % 2];
	if (next.full)
		next.full = false;
	else
		s.slots[s.oldest].full = false;
}

bool FrameReader::take(unsigned char *pixels)
{
	State &s = *s_;
	Slot &slot = s.slots[s.oldest];
	if (!slot.full)
		return false;
	s.read(slot, pixels);
	slot.full = false;
	s.oldest = (s.oldest + 1) % 2;
	return true;
}

void FrameReader::release()
{
	State &s = *s_;
	s.free_framebuffer();
	for (Slot &slot : s.slots)
		slot = Slot();
	s.oldest = 0;
	s.given_up = false;
}

} // namespace qvl

// SPDX-License-Identifier: GPL-2.0-or-later
// What one delivery costs in the plug-in: writing a row (per layout mode)
// and a whole delivery (row, event pump, frame, swap), each against a
// baseline measured in the same run on the same context, so the figures
// compare across machines (software and hardware OpenGL alike); and where
// a frame's time goes. The frames are measured in the 640x480 window and in
// fullscreen (1440x1080 on a 1920x1080 screen), in the same run.
//
// Needs an X display. Prints each benchmark, then the ratios.
#include "qvl.h"
#include "ratio_reporter.h"
#include "test_hooks.h"

#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <SDL.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

uint16_t first[256], second[256];

// ---------------------------------------------------------------------------
// Frame parts. While `timing_parts` is on, the program's own glClear, glEnd
// and SDL_GL_SwapBuffers (found before the libraries' by the renderer,
// which is linked into this program) finish the GL work after each step, so
// a software renderer's deferred rasterization is charged to the step that
// caused it. Frames draw 57 terrain strips, then the water, then the sky.

using clock_type = std::chrono::steady_clock;
bool timing_parts;
int ends_in_frame;
clock_type::time_point mark;
enum Part { clear_part, terrain_part, water_part, sky_part, swap_part, parts };
double part_ns[parts];
const char *part_names[parts] = {"clear", "terrain", "water", "sky", "swap"};

template <typename F> F next_definition(const char *name)
{
	return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void charge(Part p)
{
	glFinish();
	auto now = clock_type::now();
	part_ns[p] += std::chrono::duration<double, std::nano>(now - mark).count();
	mark = now;
}

} // namespace

extern "C" void glClear(GLbitfield mask)
{
	static auto real = next_definition<void (*)(GLbitfield)>("glClear");
	if (timing_parts)
		mark = clock_type::now();
	real(mask);
	if (timing_parts) {
		ends_in_frame = 0;
		charge(clear_part);
	}
}

extern "C" void glEnd(void)
{
	static auto real = next_definition<void (*)(void)>("glEnd");
	real();
	// The strips are charged together, after the last: a finish after
	// each would cost more than the strip.
	if (timing_parts) {
		int n = ++ends_in_frame;
		if (n >= 57)
			charge(n == 57 ? terrain_part : n == 58 ? water_part : sky_part);
	}
}

extern "C" void SDL_GL_SwapBuffers(void)
{
	static auto real = next_definition<void (*)(void)>("SDL_GL_SwapBuffers");
	if (timing_parts)
		mark = clock_type::now();
	real();
	if (timing_parts)
		charge(swap_part);
}

namespace {

// The picture's size as drawn, in the counters of a run.
void count_picture(benchmark::State &state)
{
	GLint viewport[4] = {};
	glGetIntegerv(GL_VIEWPORT, viewport);
	state.counters["picture_width"] = viewport[2];
	state.counters["picture_height"] = viewport[3];
}

// Into fullscreen or out of it as the f key does it, then frames until
// the window has its new size (SDL 2 resizes it when the X server has
// done so): a run's argument 1 is in fullscreen, 0 in the window.
// Fullscreen is as large as the display's monitor allows; it is an error
// where that is no larger than the window.
bool fullscreen(benchmark::State &state, bool on)
{
	auto &s = qvl_test_render_state();
	if ((s.fullscreen != 0) != on) {
		SDL_Event e{};
		e.type = SDL_KEYDOWN;
		e.key.keysym.sym = SDLK_f;
		SDL_PushEvent(&e);
	}
	for (int i = 0; i < 30; i++) {
		TerrainRender();
		SDL_Delay(10);
	}
	GLint viewport[4] = {};
	glGetIntegerv(GL_VIEWPORT, viewport);
	if (on && viewport[2] * viewport[3] <= 640 * 480) {
		state.SkipWithError("fullscreen is no larger than the window here");
		return false;
	}
	return true;
}

// The least a frame can cost: clear, flush, present.
void BM_ClearAndSwap(benchmark::State &state)
{
	if (!fullscreen(state, state.range(0)))
		return;
	count_picture(state);
	for (auto _ : state) {
		glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
		glFlush();
		SDL_GL_SwapBuffers();
	}
	fullscreen(state, false);
}

// The GL work of the least frame without presenting it: a baseline that
// leaves out how SDL puts a frame on the screen, so deliveries compare
// across SDL 1.2 and sdl12-compat.
void BM_ClearAndFinish(benchmark::State &state)
{
	for (auto _ : state) {
		glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
		glFinish();
	}
}

// One delivery as the player's render callback makes it.
void BM_Delivery(benchmark::State &state)
{
	if (!fullscreen(state, state.range(0)))
		return;
	count_picture(state);
	for (auto _ : state) {
		UpdateHeightField(first, second);
		TerrainRender();
	}
	fullscreen(state, false);
}

// The frame alone, split into its parts; the split frames are slower than
// plain ones (every part waits for the renderer), so the parts are shares.
void BM_FrameParts(benchmark::State &state)
{
	if (!fullscreen(state, state.range(0)))
		return;
	std::memset(part_ns, 0, sizeof part_ns);
	timing_parts = true;
	for (auto _ : state)
		qvl_test_draw_frame();
	timing_parts = false;
	double total = 0;
	for (double ns : part_ns)
		total += ns;
	for (int p = 0; p < parts; p++)
		state.counters[std::string(part_names[p]) + "_share"] = part_ns[p] / total;
	fullscreen(state, false);
}

// Copying a row's worth of heights: the floor for writing one.
void BM_CopyRow(benchmark::State &state)
{
	float row[100];
	float src[100] = {};
	for (auto _ : state) {
		std::memcpy(row, src, sizeof row);
		benchmark::DoNotOptimize(row);
	}
}

// Writing one row in layout mode state.range(0).
void BM_UpdateHeightField(benchmark::State &state)
{
	auto &s = qvl_test_render_state();
	int saved = s.type;
	s.type = int(state.range(0));
	for (auto _ : state) {
		UpdateHeightField(first, second);
		benchmark::DoNotOptimize(s.data);
	}
	s.type = saved;
}

// Each figure against its baseline of the same run.
void print_ratios(const qvlbench::RatioReporter &r)
{
	r.print_ratio("BM_Delivery/fullscreen:0", "BM_ClearAndSwap/fullscreen:0");
	r.print_ratio("BM_Delivery/fullscreen:0", "BM_ClearAndFinish");
	r.print_ratio("BM_Delivery/fullscreen:1", "BM_Delivery/fullscreen:0");
	r.print_ratio("BM_ClearAndSwap/fullscreen:1", "BM_ClearAndSwap/fullscreen:0");
	for (int mode = 0; mode < 3; mode++)
		r.print_ratio("BM_UpdateHeightField/" + std::to_string(mode), "BM_CopyRow");
}

} // namespace

BENCHMARK(BM_ClearAndSwap)->ArgName("fullscreen")->Arg(0)->Arg(1);
BENCHMARK(BM_ClearAndFinish);
BENCHMARK(BM_Delivery)->ArgName("fullscreen")->Arg(0)->Arg(1);
BENCHMARK(BM_FrameParts)->ArgName("fullscreen")->Arg(0)->Arg(1);
BENCHMARK(BM_CopyRow);
BENCHMARK(BM_UpdateHeightField)->DenseRange(0, 2);

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	TerrainInit();
	if (!qvl_test_render_state().initialized)
		return 1;
	// A loud, uneven spectrum, so the terrain has slopes to light.
	for (int i = 0; i < 256; i++) {
		first[i] = static_cast<uint16_t>((i * 7919) % 40000);
		second[i] = static_cast<uint16_t>((i * 104729) % 40000);
	}
	for (int r = 0; r < 60; r++) {
		UpdateHeightField(first, second);
		qvl_test_draw_frame();
	}
	qvlbench::RatioReporter reporter(print_ratios);
	benchmark::RunSpecifiedBenchmarks(&reporter);
	TerrainDestroy();
	return 0;
}

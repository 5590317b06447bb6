// What one delivery costs: writing a row and drawing a frame, each against
// a baseline measured in the same run on the same context, so the figures
// compare across machines (software and hardware OpenGL alike).
//
// Needs an X display. Prints each benchmark, then the ratios.
#include "qvl.h"
#include "test_hooks.h"

#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

uint16_t first[256], second[256];

// The least a frame can cost: clear, flush, present.
void BM_ClearAndSwap(benchmark::State &state)
{
	for (auto _ : state) {
		glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
		glFlush();
		SDL_GL_SwapBuffers();
	}
}

void BM_DrawFrame(benchmark::State &state)
{
	for (auto _ : state)
		qvl_test_draw_frame();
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

void BM_UpdateHeightField(benchmark::State &state)
{
	auto s = qvl_test_render_state();
	for (auto _ : state) {
		UpdateHeightField(first, second);
		benchmark::DoNotOptimize(*s.data);
	}
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
	void ReportRuns(const std::vector<Run> &runs) override
	{
		ConsoleReporter::ReportRuns(runs);
		for (const Run &r : runs)
			ns[r.benchmark_name()] = r.GetAdjustedRealTime();
	}
	void Finalize() override
	{
		ConsoleReporter::Finalize();
		ratio("BM_DrawFrame", "BM_ClearAndSwap");
		ratio("BM_UpdateHeightField", "BM_CopyRow");
	}

private:
	void ratio(const std::string &what, const std::string &base)
	{
		if (ns.count(what) && ns.count(base) && ns[base] > 0)
			std::printf("%s / %s = %.2f\n", what.c_str(), base.c_str(), ns[what] / ns[base]);
	}
	std::map<std::string, double> ns;
};

} // namespace

BENCHMARK(BM_ClearAndSwap);
BENCHMARK(BM_DrawFrame);
BENCHMARK(BM_CopyRow);
BENCHMARK(BM_UpdateHeightField);

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	TerrainInit();
	if (!*qvl_test_render_state().initialized)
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
	RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	TerrainDestroy();
	return 0;
}

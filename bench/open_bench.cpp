// SPDX-License-Identifier: GPL-2.0-or-later
// Opening a five-minute track in each format, which counts its frames,
// against decoding the same track through: what a track costs the player
// before it plays (and an album at each change of track).
#include "encoded_sound.h"
#include "ratio_reporter.h"
#include "source.h"

#include <benchmark/benchmark.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Five minutes of each format of the tests' table.
constexpr long stretch = 100;

std::string folder;

std::string track_of(const qvltest::MusicFormat &f)
{
	return folder + "/" + f.name + f.extension;
}

void BM_Open(benchmark::State &state, const qvltest::MusicFormat *f)
{
	for (auto _ : state) {
		std::string error;
		if (!qvl::open_file_source(track_of(*f), error)) {
			state.SkipWithError(error.c_str());
			return;
		}
	}
}

void BM_DecodeThrough(benchmark::State &state, const qvltest::MusicFormat *f)
{
	std::vector<float> stereo(2 * 8192);
	for (auto _ : state) {
		std::string error;
		auto source = qvl::open_file_source(track_of(*f), error);
		if (!source) {
			state.SkipWithError(error.c_str());
			return;
		}
		while (source->read(stereo.data(), 8192) > 0) {
		}
	}
}

void print_ratios(const qvlbench::RatioReporter &r)
{
	for (const qvltest::MusicFormat &f : qvltest::music_formats())
		r.print_ratio(std::string("BM_Open/") + f.name, std::string("BM_DecodeThrough/") + f.name);
}

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	gchar *made = g_dir_make_tmp("qvl-open-bench-XXXXXX", nullptr);
	folder = made;
	g_free(made);
	for (const qvltest::MusicFormat &f : qvltest::music_formats()) {
		qvltest::EncodedSound sound = f.sound;
		sound.frames *= stretch;
		std::string error;
		if (!qvltest::write_encoded(track_of(f), sound, error)) {
			std::fprintf(stderr, "open_bench: %s: %s\n", f.name, error.c_str());
			return 1;
		}
		benchmark::RegisterBenchmark((std::string("BM_Open/") + f.name).c_str(), BM_Open, &f)
			->Unit(benchmark::kMillisecond);
		benchmark::RegisterBenchmark((std::string("BM_DecodeThrough/") + f.name).c_str(), BM_DecodeThrough, &f)
			->Unit(benchmark::kMillisecond);
	}
	qvlbench::RatioReporter reporter(print_ratios);
	benchmark::RunSpecifiedBenchmarks(&reporter);
	for (const qvltest::MusicFormat &f : qvltest::music_formats())
		g_unlink(track_of(f).c_str());
	g_rmdir(folder.c_str());
	return 0;
}

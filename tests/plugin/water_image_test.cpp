// SPDX-License-Identifier: GPL-2.0-or-later
// The embedded water picture, looked at in the library as shipped: its
// exported size, its colours and whether it tiles without a seam.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int width = 200, height = 100;
constexpr size_t pixel_bytes = width * height * 3;

class WaterImage : public testing::Test {
protected:
	void SetUp() override
	{
		lib_ = dlopen(QVL_LIBQVL, RTLD_NOW | RTLD_LOCAL);
		ASSERT_NE(lib_, nullptr) << dlerror();
		image_ = static_cast<const unsigned char *>(dlsym(lib_, "water_image"));
		ASSERT_NE(image_, nullptr) << dlerror();
	}
	void TearDown() override
	{
		if (lib_)
			dlclose(lib_);
	}
	int at(int x, int y, int c) const { return image_[(y * width + x) * 3 + c]; }

	void *lib_ = nullptr;
	const unsigned char *image_ = nullptr;
};

TEST_F(WaterImage, ExportedWithItsFullSize)
{
	Dl_info info;
	void *entry = nullptr;
	ASSERT_NE(dladdr1(image_, &info, &entry, RTLD_DL_SYMENT), 0);
	const auto *sym = static_cast<const ElfW(Sym) *>(entry);
	ASSERT_NE(sym, nullptr);
	EXPECT_STREQ(info.dli_sname, "water_image");
	EXPECT_EQ(sym->st_size, pixel_bytes + 1);
	EXPECT_EQ(ELF64_ST_TYPE(sym->st_info), STT_OBJECT);
	EXPECT_EQ(image_[pixel_bytes], 0) << "the byte after the pixels";
}

TEST_F(WaterImage, BlueWaterColours)
{
	const int darkest[3] = {61, 93, 118};
	const double mean_wanted[3] = {117, 139, 176};
	const double tolerance = 3; // on each channel's mean
	const char *names[3] = {"red", "green", "blue"};
	double mean[3];
	for (int c = 0; c < 3; c++) {
		long sum = 0;
		int lo = 255, hi = 0;
		for (int y = 0; y < height; y++)
			for (int x = 0; x < width; x++) {
				sum += at(x, y, c);
				lo = std::min(lo, at(x, y, c));
				hi = std::max(hi, at(x, y, c));
			}
		mean[c] = double(sum) / (width * height);
		EXPECT_NEAR(mean[c], mean_wanted[c], tolerance) << names[c];
		EXPECT_EQ(lo, darkest[c]) << names[c] << " minimum";
		EXPECT_EQ(hi, 225) << names[c] << " maximum";
	}
	EXPECT_GT(mean[2], mean[1]);
	EXPECT_GT(mean[2], mean[0]);
}

// Across the left/right edge and across the top/bottom edge the colour must
// change no more than it does between any two neighbours inside the
// picture, both at its worst (largest step) and on average along the line.
TEST_F(WaterImage, TilesWithoutASeam)
{
	for (int c = 0; c < 3; c++) {
		SCOPED_TRACE(testing::Message() << "channel " << c);
		// Boundary between column x and x+1 (mod width), and row y and y+1.
		auto column_step = [&](int x, bool mean) {
			int worst = 0, sum = 0;
			for (int y = 0; y < height; y++) {
				int d = std::abs(at(x, y, c) - at((x + 1) % width, y, c));
				worst = std::max(worst, d);
				sum += d;
			}
			return mean ? double(sum) / height : double(worst);
		};
		auto row_step = [&](int y, bool mean) {
			int worst = 0, sum = 0;
			for (int x = 0; x < width; x++) {
				int d = std::abs(at(x, y, c) - at(x, (y + 1) % height, c));
				worst = std::max(worst, d);
				sum += d;
			}
			return mean ? double(sum) / width : double(worst);
		};
		for (bool mean : {false, true}) {
			double inside_x = 0, inside_y = 0;
			for (int x = 0; x + 1 < width; x++)
				inside_x = std::max(inside_x, column_step(x, mean));
			for (int y = 0; y + 1 < height; y++)
				inside_y = std::max(inside_y, row_step(y, mean));
			const char *what = mean ? "mean step" : "largest step";
			EXPECT_GT(inside_x, 0) << "a flat picture shows no ripples";
			EXPECT_LE(column_step(width - 1, mean), inside_x) << what << " across the left/right edge";
			EXPECT_LE(row_step(height - 1, mean), inside_y) << what << " across the top/bottom edge";
		}
	}
}

} // namespace

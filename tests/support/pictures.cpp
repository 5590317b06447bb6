// SPDX-License-Identifier: GPL-2.0-or-later
// What a test reads of what was drawn or delivered (support.h, "Pictures", "Spectra").
#include "support.h"

#include <png.h>
#include <cstring>
#include <functional>

namespace qvltest {

bool read_png(const std::string &path, Picture &p)
{
	png_image image;
	std::memset(&image, 0, sizeof image);
	image.version = PNG_IMAGE_VERSION;
	if (!png_image_begin_read_from_file(&image, path.c_str()))
		return false;
	// Set before the size is taken: PNG_IMAGE_SIZE follows the format, here three bytes a pixel
	// with no padding between rows.
	image.format = PNG_FORMAT_RGB;
	p.width = int(image.width);
	p.height = int(image.height);
	p.rgb.resize(PNG_IMAGE_SIZE(image));
	return png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr) != 0;
}

bool is_terrain(const unsigned char *rgb, int channel)
{
	return rgb[channel] > rgb[2] + terrain_margin;
}

bool is_water(const unsigned char *rgb)
{
	// All three must hold: (50, 90, 121) is water, while (50, 91, 121) is not, as 121 is not above
	// 91 + 30.
	return rgb[2] > 110 && rgb[2] > rgb[0] + 60 && rgb[2] > rgb[1] + 30;
}

bool is_sky(const unsigned char *rgb)
{
	// Ties pass, so a grey of 61 counts as sky and black does not.
	return rgb[2] > 60 && rgb[2] >= rgb[0] && rgb[2] >= rgb[1];
}

int count_pixels(const Picture &p, Area area, const std::function<bool(const unsigned char *)> &kind)
{
	int n = 0;
	// The right and bottom edges are exclusive and the area is clipped to the picture: -5 to 10 on
	// a width of 8 reads columns 0 to 7.
	for (int y = std::max(area.top, 0); y < std::min(area.bottom, p.height); y++)
		for (int x = std::max(area.left, 0); x < std::min(area.right, p.width); x++)
			n += kind(p.at(x, y));
	return n;
}

int terrain_pixels(const Picture &p, Area area, int channel)
{
	return count_pixels(p, area, [channel](const unsigned char *rgb) { return is_terrain(rgb, channel); });
}

// Reads 256 bins; a tie goes to the lowest, so an all-zero channel gives 0.
int peak_bin(const uint16_t *channel)
{
	int best = 0;
	for (int k = 1; k < 256; k++)
		if (channel[k] > channel[best])
			best = k;
	return best;
}

} // namespace qvltest

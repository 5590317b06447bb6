// SPDX-License-Identifier: GPL-2.0-or-later
// The encoders' settings: quality, speed, threads and look-ahead.
#include "encoder_settings.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <sched.h>
#include <unistd.h>

namespace qvl {

namespace {

std::string av_error(int code)
{
	char text[AV_ERROR_MAX_STRING_SIZE];
	av_strerror(code, text, sizeof text);
	return text;
}

// The threads an encoder is given: every core where the frames are small,
// fewer for large ones, as each thread holds buffers of its own (about 6
// MB a thread in libvpx, at any size): four at 1920x1080, two at the
// largest, and one there on two cores or three, where the renderer and
// the conversion keep the cores busy and a second thread buys no speed
// (4096x2304 on two cores: as fast on one). x264's own choice is one and
// a half a core, 22 threads here.
int threads_for(const AVCodecContext *c, int most)
{
	const double full_hd = 1920.0 * 1080.0, pixels = double(c->width) * double(c->height);
	const int cores = usable_cores();
	const int fewest = std::clamp(cores / 2, 1, 2);
	return std::clamp(int(4 * full_hd / pixels + 0.5), fewest, std::min(most, cores + cores / 2));
}

// x264 at "veryfast", at a quality that shows no loss at a glance. Up to
// 1280x720 its threads each take a frame of their own, ten frames looked
// ahead. Above, each such thread would hold about 15 MB of frames at
// 1920x1080 (x264's own 22 threads there: 860 MB in all), so the threads
// share each frame by slices instead, eight at most (at 1920x1080 as fast
// as six or ten, and faster than four threads of frames: 10 s against
// 13.5 s for 1,200 frames), with fewer frames looked ahead: four at
// 1920x1080, two at the largest. Up to 1280x720 the look-ahead's analysis
// runs on a thread of its own (the frames come out the same) rather than
// on the thread that hands the frames over, between them; above, it stays
// there, and its frames are taken as they come, not gathered ahead.
void x264_settings(AVCodecContext *c, AVDictionary **options)
{
	av_dict_set(options, "preset", "veryfast", 0);
	av_dict_set(options, "crf", "18", 0);
	const double hd = 1280.0 * 720.0, pixels = double(c->width) * double(c->height);
	const int lookahead = std::clamp(int(10 * hd / pixels), 2, 10);
	std::string params = "rc-lookahead=" + std::to_string(lookahead);
	if (pixels <= hd) {
		c->thread_count = threads_for(c, 64);
	} else {
		c->thread_count = std::min(usable_cores(), 8);
		params += ":sliced-threads=1:sync-lookahead=0";
	}
	av_dict_set(options, "x264-params", params.c_str(), 0);
}

// libvpx's real-time mode is the only one that keeps up; at constant
// quality. FFmpeg opens it on one thread; its threads share the frame by
// tile columns (as many as the width takes, 256 pixels each at least) and
// by rows within them. Real time looks ahead at no frames.
void vp9_settings(AVCodecContext *c, AVDictionary **options)
{
	av_dict_set(options, "deadline", "realtime", 0);
	av_dict_set(options, "cpu-used", "8", 0);
	av_dict_set(options, "crf", "30", 0);
	c->bit_rate = 0;
	c->thread_count = threads_for(c, 16);
	av_dict_set(options, "row-mt", "1", 0);
	// log2 of the columns asked for; libvpx makes as many as the width takes
	av_dict_set(options, "tile-columns", "6", 0);
	av_dict_set(options, "lag-in-frames", "0", 0);
}

// Allocated for `name`; null with `error`.
AVCodecContext *encoder(const char *name, std::string &error)
{
	const AVCodec *codec = avcodec_find_encoder_by_name(name);
	if (!codec) {
		error = std::string("this FFmpeg has no ") + name + " encoder";
		return nullptr;
	}
	AVCodecContext *c = avcodec_alloc_context3(codec);
	if (!c)
		error = "out of memory";
	return c;
}

AVCodecContext *open(AVCodecContext *c, const char *name, AVDictionary **options, std::string &error)
{
	int ret = avcodec_open2(c, c->codec, options);
	av_dict_free(options);
	if (ret < 0) {
		error = std::string("cannot start the ") + name + " encoder: " + av_error(ret);
		avcodec_free_context(&c);
	}
	return c;
}

} // namespace

int usable_cores()
{
	cpu_set_t set;
	if (sched_getaffinity(0, sizeof set, &set) == 0)
		return std::max(1, CPU_COUNT(&set));
	return int(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

AVCodecContext *open_video_encoder(const char *name, int width, int height, int rate, bool global_header,
                                   std::string &error)
{
	AVCodecContext *c = encoder(name, error);
	if (!c)
		return nullptr;
	c->width = width;
	c->height = height;
	c->time_base = AVRational{1, rate};
	c->framerate = AVRational{rate, 1};
	c->pix_fmt = AV_PIX_FMT_YUV420P;
	// A key frame every two seconds: where players can start and seek.
	c->gop_size = 2 * rate;
	// The picture is converted with BT.709's matrix into video range;
	// said in the stream, so that players turn it back the same way. The
	// transfer is tagged BT.709 too, the tag every player and site reads
	// for HD video: the window's sRGB shares its primaries, and sRGB's own
	// tag is honoured by few and misread by some.
	c->colorspace = AVCOL_SPC_BT709;
	c->color_primaries = AVCOL_PRI_BT709;
	c->color_trc = AVCOL_TRC_BT709;
	c->color_range = AVCOL_RANGE_MPEG;
	if (global_header)
		c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
	AVDictionary *options = nullptr;
	if (c->codec->id == AV_CODEC_ID_H264)
		x264_settings(c, &options);
	else
		vp9_settings(c, &options);
	return open(c, name, &options, error);
}

// VP9 on two threads or one: at 4096x2304 36 ms a frame on two, where the
// conversion takes 18 ms. (An .mp4 there is made at 27 ms a frame, x264
// hardly slower than the read-back and the conversion in turn, which then
// hold it back: a third longer with one frame in flight.)
bool slower_than_conversion(const AVCodecContext *c)
{
	return c->codec_id == AV_CODEC_ID_VP9 && c->thread_count <= 2;
}

AVCodecContext *open_audio_encoder(const char *name, int sample_format, int sample_rate, bool global_header,
                                   std::string &error)
{
	AVCodecContext *c = encoder(name, error);
	if (!c)
		return nullptr;
	c->sample_fmt = AVSampleFormat(sample_format);
	c->sample_rate = sample_rate;
	av_channel_layout_default(&c->ch_layout, 2);
	c->time_base = AVRational{1, sample_rate};
	// FLAC keeps 24 bits of the float sound, more than any track has.
	if (c->codec->id == AV_CODEC_ID_FLAC)
		c->bits_per_raw_sample = 24;
	else
		c->bit_rate = c->codec->id == AV_CODEC_ID_AAC ? 192000 : 160000;
	if (global_header)
		c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
	AVDictionary *options = nullptr;
	return open(c, name, &options, error);
}

} // namespace qvl

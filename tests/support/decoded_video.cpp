// SPDX-License-Identifier: GPL-2.0-or-later
// Reading a video back with FFmpeg's libraries.
#include "decoded_video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cmath>

namespace qvltest {

namespace {

// Gives sample `i` of the first channel, scaled so that full scale is 1.0. Planar formats hold
// that channel alone in data[0], so `i` indexes it directly; interleaved ones are taken as stereo,
// hence the step of 2. A format not listed reads as silence.
double sample_of(const AVFrame *f, int i)
{
	switch (f->format) {
	case AV_SAMPLE_FMT_FLTP: return reinterpret_cast<const float *>(f->data[0])[i];
	case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float *>(f->data[0])[2 * i];
	case AV_SAMPLE_FMT_S16: return reinterpret_cast<const int16_t *>(f->data[0])[2 * i] / 32768.0;
	case AV_SAMPLE_FMT_S16P: return reinterpret_cast<const int16_t *>(f->data[0])[i] / 32768.0;
	case AV_SAMPLE_FMT_S32: return reinterpret_cast<const int32_t *>(f->data[0])[2 * i] / 2147483648.0;
	case AV_SAMPLE_FMT_S32P: return reinterpret_cast<const int32_t *>(f->data[0])[i] / 2147483648.0;
	default: return 0;
	}
}

} // namespace

// Takes the mean squared error over all the RGB bytes against a peak of 255. An error of 1 per
// byte gives 10 x log10(65025), about 48.1 dB.
double psnr(const Picture &a, const Picture &b)
{
	if (a.rgb.size() != b.rgb.size() || a.rgb.empty())
		return 0;
	double sum = 0;
	for (size_t i = 0; i < a.rgb.size(); i++) {
		double d = double(a.rgb[i]) - double(b.rgb[i]);
		sum += d * d;
	}
	double mse = sum / double(a.rgb.size());
	// Equal pictures would divide by zero, so 99 stands for the infinite result.
	return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

Decoded decode(const std::string &path, long keep)
{
	Decoded d;
	AVFormatContext *format = nullptr;
	if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0 ||
	    avformat_find_stream_info(format, nullptr) < 0) {
		// The close also serves a failed open, which leaves `format` null.
		d.error = "cannot open " + path;
		avformat_close_input(&format);
		return d;
	}
	// Passing the last entry back makes the search resume after it, so the loop visits each tag in
	// turn.
	for (const AVDictionaryEntry *e = nullptr; (e = av_dict_get(format->metadata, "", e, AV_DICT_IGNORE_SUFFIX));)
		d.tags[e->key] = e->value;
	for (unsigned i = 0; i < format->nb_chapters; i++) {
		const AVChapter *c = format->chapters[i];
		const AVDictionaryEntry *title = av_dict_get(c->metadata, "title", nullptr, 0);
		d.chapters.push_back({double(c->start) * av_q2d(c->time_base), double(c->end) * av_q2d(c->time_base),
		                      title ? title->value : ""});
	}
	// Indexed by stream number, as packets are; a stream that is not decoded keeps a null entry.
	std::vector<AVCodecContext *> codecs(format->nb_streams, nullptr);
	for (unsigned i = 0; i < format->nb_streams; i++) {
		const AVCodecParameters *par = format->streams[i]->codecpar;
		d.streams.push_back(std::string(av_get_media_type_string(par->codec_type)) + " " +
		                    avcodec_get_name(par->codec_id));
		// What is neither heard nor seen (the text track MP4 keeps its
		// chapters in) is listed, not decoded.
		if (par->codec_type != AVMEDIA_TYPE_AUDIO && par->codec_type != AVMEDIA_TYPE_VIDEO)
			continue;
		const AVCodec *codec = avcodec_find_decoder(par->codec_id);
		codecs[i] = codec ? avcodec_alloc_context3(codec) : nullptr;
		if (!codecs[i] || avcodec_parameters_to_context(codecs[i], par) < 0)
			d.error = "cannot decode " + d.streams.back();
		else
			codecs[i]->pkt_timebase = format->streams[i]->time_base;
		// An error from an earlier stream also stops this one from being opened, and the read loop
		// below then does not run.
		if (d.error.empty() && avcodec_open2(codecs[i], codec, nullptr) < 0)
			d.error = "cannot decode " + d.streams.back();
		if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
			d.sound_rate = par->sample_rate;
			d.sound_frame = par->frame_size;
		} else if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
			d.colour = std::string(av_color_space_name(par->color_space)) + "/" +
			           av_color_primaries_name(par->color_primaries) + "/" + av_color_transfer_name(par->color_trc);
		}
	}
	AVPacket *packet = av_packet_alloc();
	AVFrame *frame = av_frame_alloc();
	SwsContext *to_rgb = nullptr;
	// Takes every frame the decoder has ready, since one packet may yield none or several. It runs
	// after each packet and again at the flush.
	auto take = [&](AVCodecContext *c) {
		while (avcodec_receive_frame(c, frame) >= 0) {
			// A negative start means not yet set, so the first frame with a timestamp decides it.
			// Timestamps count in `pkt_timebase`: 1024 at 1/44100 is about 0.023 s.
			double &start = c->codec_type == AVMEDIA_TYPE_VIDEO ? d.picture_start : d.sound_start;
			if (start < 0 && frame->pts != AV_NOPTS_VALUE)
				start = double(frame->pts) * av_q2d(c->pkt_timebase);
			if (c->codec_type == AVMEDIA_TYPE_VIDEO) {
				d.width = frame->width;
				d.height = frame->height;
				// Rows are copied one by one because `linesize` may include padding, which would
				// make equal pictures differ. The chroma planes are read at half width and height,
				// as 8-bit 4:2:0 has them.
				std::string planes;
				for (int p = 0; p < 3; p++)
					for (int y = 0; y < (p ? frame->height / 2 : frame->height); y++)
						planes.append(reinterpret_cast<char *>(frame->data[p] + y * frame->linesize[p]),
						              size_t(p ? frame->width / 2 : frame->width));
				d.frames.push_back(planes);
				Picture rgb;
				rgb.width = frame->width;
				rgb.height = frame->height;
				rgb.rgb.resize(size_t(rgb.width) * rgb.height * 3);
				// The scaler is reused from frame to frame and rebuilt only if the size or format
				// changes.
				to_rgb = sws_getCachedContext(to_rgb, frame->width, frame->height, AVPixelFormat(frame->format),
				                              frame->width, frame->height, AV_PIX_FMT_RGB24,
				                              SWS_BICUBIC | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND,
				                              nullptr, nullptr, nullptr);
				const int *matrix = sws_getCoefficients(frame->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709
				                                                                              : SWS_CS_DEFAULT);
				// The source range follows the frame, while the RGB output is full range.
				// Brightness 0 and 1 << 16 (1.0 in 16.16 fixed point) leave the picture
				// unadjusted.
				sws_setColorspaceDetails(to_rgb, matrix, frame->color_range == AVCOL_RANGE_JPEG, matrix, 1, 0,
				                         1 << 16, 1 << 16);
				uint8_t *out[1] = {rgb.rgb.data()};
				int stride[1] = {3 * rgb.width};
				sws_scale(to_rgb, frame->data, frame->linesize, 0, frame->height, out, stride);
				d.terrain.push_back(qvltest::terrain_pixels(rgb));
				// The frame is already in `frames`, so its index is size - 1: the first one
				// matches `keep` 0, and -1 matches none.
				if (long(d.frames.size()) - 1 == keep)
					d.kept = rgb;
			} else if (c->codec_type == AVMEDIA_TYPE_AUDIO) {
				// `sound_samples` still counts only the earlier frames here, so the onset is a
				// position in the whole sound: index 10 after two frames of 1024 gives 2058.
				for (int i = 0; i < frame->nb_samples && d.sound_onset < 0; i++)
					if (std::fabs(sample_of(frame, i)) > 0.4)
						d.sound_onset = d.sound_samples + i;
				d.sound_samples += frame->nb_samples;
			}
		}
	};
	while (d.error.empty() && av_read_frame(format, packet) >= 0) {
		AVCodecContext *c = codecs[size_t(packet->stream_index)];
		if (c && avcodec_send_packet(c, packet) >= 0)
			take(c);
		av_packet_unref(packet);
	}
	// A null packet tells the decoder that the input has ended, and it then hands over the frames
	// it was holding back for reordering or delay.
	for (AVCodecContext *c : codecs) {
		if (c && avcodec_send_packet(c, nullptr) >= 0)
			take(c);
	}
	sws_freeContext(to_rgb);
	av_frame_free(&frame);
	av_packet_free(&packet);
	for (AVCodecContext *&c : codecs)
		avcodec_free_context(&c);
	avformat_close_input(&format);
	return d;
}

} // namespace qvltest

// SPDX-License-Identifier: GPL-2.0-or-later
// Sound files made with FFmpeg's encoders and muxers, as a music library
// holds them.
#include "encoded_sound.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <ostream>
#include <vector>

namespace qvltest {

namespace {

// av_strerror writes a generic text even for a code it does not know, so the result can go
// straight into a message.
std::string av_text(int err)
{
	char text[AV_ERROR_MAX_STRING_SIZE] = {};
	av_strerror(err, text, sizeof text);
	return text;
}

// Frame `i`, channel `c` of `f`, in whatever layout the encoder takes.
void set_sample(AVFrame *f, int i, int c, double v)
{
	// Interleaved formats put all channels in data[0], so the sample sits at i * n + c: frame 3,
	// channel 1 of stereo is element 7.
	const int n = f->ch_layout.nb_channels;
	switch (f->format) {
	case AV_SAMPLE_FMT_FLTP: reinterpret_cast<float *>(f->data[c])[i] = float(v); break;
	case AV_SAMPLE_FMT_FLT: reinterpret_cast<float *>(f->data[0])[i * n + c] = float(v); break;
	// Scaling by 32767 rather than 32768 keeps a value of 1.0 inside int16_t. The 32-bit factor
	// below likewise stays under 2^31.
	case AV_SAMPLE_FMT_S16P: reinterpret_cast<int16_t *>(f->data[c])[i] = int16_t(std::lrint(v * 32767)); break;
	case AV_SAMPLE_FMT_S16: reinterpret_cast<int16_t *>(f->data[0])[i * n + c] = int16_t(std::lrint(v * 32767)); break;
	case AV_SAMPLE_FMT_S32P: reinterpret_cast<int32_t *>(f->data[c])[i] = int32_t(std::lrint(v * 2147483392.0)); break;
	case AV_SAMPLE_FMT_S32: reinterpret_cast<int32_t *>(f->data[0])[i * n + c] = int32_t(std::lrint(v * 2147483392.0)); break;
	default: break;
	}
}

// The encoder's own sample format, the first it lists.
AVSampleFormat first_sample_format(const AVCodec *codec)
{
	const AVSampleFormat *formats = nullptr;
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
	// FFmpeg 7.1 asks for it through a call; the field is deprecated.
	const void *configs = nullptr;
	// A count of 0 leaves `formats` null, and the 16-bit interleaved fallback is then used.
	int count = 0;
	if (avcodec_get_supported_config(nullptr, codec, AV_CODEC_CONFIG_SAMPLE_FORMAT, 0, &configs, &count) >= 0 && count > 0)
		formats = static_cast<const AVSampleFormat *>(configs);
#else
	formats = codec->sample_fmts;
#endif
	return formats ? formats[0] : AV_SAMPLE_FMT_S16;
}

// Copied by value into the list in write_encoded, so copies share the same pointers. write_encoded
// frees the codec contexts once, through the list.
struct Stream {
	AVCodecContext *codec = nullptr;
	// Owned by the format context and freed with it.
	AVStream *stream = nullptr;
	double tone = 0; // Hz; 0 is silence
	// Reaches the total when all input is sent, and one more once the encoder has been told to
	// finish.
	long done = 0;   // frames (or pictures) sent
};

// Everything the encoder gives back, into the file.
int drain(AVFormatContext *format, Stream &s, AVPacket *packet)
{
	int ret;
	// The loop ends on EAGAIN when the encoder wants more input, or on EOF after the final flush.
	// Both count as success.
	while ((ret = avcodec_receive_packet(s.codec, packet)) >= 0) {
		// The muxer may have replaced the stream's time base when it wrote the header. With
		// milliseconds there, a timestamp of 48000 at 1/48000 becomes 1000.
		av_packet_rescale_ts(packet, s.codec->time_base, s.stream->time_base);
		packet->stream_index = s.stream->index;
		// This call takes over the packet's data and leaves the packet blank, so it can be reused
		// without an unref.
		if ((ret = av_interleaved_write_frame(format, packet)) < 0)
			return ret;
	}
	return ret == AVERROR(EAGAIN) || ret == AVERROR_EOF ? 0 : ret;
}

} // namespace

// Sets up the encoders, writes the header, feeds the streams in turn and writes the trailer.
// `error` must be empty on entry: each stage runs only while it is empty, and the result is read
// from it.
bool write_encoded(const std::string &path, const EncodedSound &sound, std::string &error)
{
	// The encoders' notes (AAC's "Qavg") are no part of a test's output.
	av_log_set_level(AV_LOG_ERROR);
	AVFormatContext *format = nullptr;
	std::vector<Stream> streams;
	AVPacket *packet = av_packet_alloc();
	AVFrame *frame = av_frame_alloc();
	int ret = avformat_alloc_output_context2(&format, nullptr, sound.muxer, path.c_str());
	if (ret < 0)
		error = std::string("no muxer ") + sound.muxer;
	// The picture stream, if wanted, comes after the sound streams: with two of those it is number
	// 2.
	for (int s = 0; error.empty() && s < sound.sound_streams + (sound.picture ? 1 : 0); s++) {
		const bool picture = s == sound.sound_streams;
		const char *name = picture ? "mpeg4" : sound.encoder;
		const AVCodec *codec = avcodec_find_encoder_by_name(name);
		if (!codec) {
			error = std::string("no encoder ") + name;
			break;
		}
		Stream st;
		st.codec = avcodec_alloc_context3(codec);
		if (picture) {
			st.codec->width = 64;
			st.codec->height = 48;
			st.codec->pix_fmt = AV_PIX_FMT_YUV420P;
			// One tick per picture, so the timestamp is simply the picture's number.
			st.codec->time_base = AVRational{1, 25};
			st.codec->framerate = AVRational{25, 1};
		} else {
			st.codec->sample_fmt = first_sample_format(codec);
			st.codec->sample_rate = sound.rate;
			av_channel_layout_default(&st.codec->ch_layout, sound.channels);
			// One tick per sample, so timestamps equal the count of samples sent.
			st.codec->time_base = AVRational{1, sound.rate};
			// The lossless encoders are given a sample depth, the others a bit rate to aim for.
			if (codec->id == AV_CODEC_ID_ALAC || codec->id == AV_CODEC_ID_FLAC)
				st.codec->bits_per_raw_sample = 16;
			else
				st.codec->bit_rate = 128000;
			// The other streams keep tone 0, whose sine is silence. With three streams and default
			// 1, stream 1 sounds at 880 Hz while 0 and 2 are silent.
			if (sound.sound_streams == 1 || s == sound.default_stream)
				st.tone = 440.0 * (s + 1);
		}
		// Such containers keep the codec's headers in their own header, not in the packets. The
		// flag must be set before the encoder is opened.
		if (format->oformat->flags & AVFMT_GLOBALHEADER)
			st.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
		st.stream = avformat_new_stream(format, nullptr);
		// Opening comes first because it fills in the extradata and the frame size that the
		// stream's parameters copy.
		if ((ret = avcodec_open2(st.codec, codec, nullptr)) < 0 ||
		    (ret = avcodec_parameters_from_context(st.stream->codecpar, st.codec)) < 0) {
			error = std::string("cannot start ") + name + ": " + av_text(ret);
		} else if (!picture && st.codec->frame_size > 0 &&
		           !(codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) &&
		           sound.frames % st.codec->frame_size != 0) {
			// Refused here because such an encoder has no way to take a short last frame. With
			// frames of 2048, 132300 leaves 1228 over and fails, while 64 x 2048 passes.
			error = std::string(name) + " takes whole frames of " + std::to_string(st.codec->frame_size);
		}
		st.stream->time_base = st.codec->time_base;
		st.stream->disposition = picture || sound.sound_streams == 1 || s == sound.default_stream
		                                 ? AV_DISPOSITION_DEFAULT : 0;
		// Added even after an error, so that the cleanup at the end frees its context.
		streams.push_back(st);
	}
	for (const auto &[key, value] : sound.tags)
		av_dict_set(&format->metadata, key.c_str(), value.c_str(), 0);
	// The tags have to be in place by now, since the header may carry them. The file must be open
	// before the header can be written.
	if (error.empty() && ((ret = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0 ||
	                      (ret = avformat_write_header(format, nullptr)) < 0))
		error = "cannot write " + path + ": " + av_text(ret);

	// The streams in turn, a frame each, so that the muxer interleaves
	// them as a real file is.
	const double seconds = double(sound.frames) / sound.rate;
	// Each round sends at most one frame per stream, and the loop ends after a round in which no
	// stream had anything left.
	for (bool more = error.empty(); more && error.empty();) {
		more = false;
		for (Stream &st : streams) {
			AVCodecContext *c = st.codec;
			const bool picture = c->codec_type == AVMEDIA_TYPE_VIDEO;
			// At 25 pictures a second, 132300 frames at 44100 Hz last 3 s and need 75 pictures; a
			// part of a picture rounds up.
			long total = picture ? long(std::ceil(seconds * 25)) : sound.frames;
			if (st.done > total)
				continue;
			more = true;
			// A null frame starts the flush. The extra count then puts `done` past the total, so
			// the stream is passed over from the next round on.
			if (st.done == total) {
				ret = avcodec_send_frame(c, nullptr);
				st.done++;
			} else {
				// The encoder may still hold the last frame's buffer, so each frame gets a new
				// one. The unref also clears the fields, which must be set again before the buffer
				// is allocated.
				av_frame_unref(frame);
				if (picture) {
					frame->format = c->pix_fmt;
					frame->width = c->width;
					frame->height = c->height;
				} else {
					frame->format = c->sample_fmt;
					frame->sample_rate = c->sample_rate;
					av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
					// A frame size of 0 means the encoder takes any length, and 1152 is used. The
					// last frame holds what is left: at 1024 a frame, 132300 ends with 204.
					frame->nb_samples = int(std::min<long>(c->frame_size > 0 ? c->frame_size : 1152, total - st.done));
				}
				if ((ret = av_frame_get_buffer(frame, 0)) < 0)
					break;
				if (picture) {
					// 128 in all three planes is mid grey, with neutral chroma.
					for (int p = 0; p < 3; p++)
						for (int y = 0; y < (p ? c->height / 2 : c->height); y++)
							std::fill_n(frame->data[p] + y * frame->linesize[p], p ? c->width / 2 : c->width, 128);
					frame->pts = st.done++;
				} else {
					for (int i = 0; i < frame->nb_samples; i++) {
						// Time runs from the start of the stream, not of the frame, so the sine
						// goes on without a jump between frames.
						double t = double(st.done + i) / c->sample_rate;
						for (int ch = 0; ch < sound.channels; ch++)
							set_sample(frame, i, ch, 0.5 * std::sin(2 * M_PI * st.tone * t));
					}
					frame->pts = st.done;
					st.done += frame->nb_samples;
				}
				ret = avcodec_send_frame(c, frame);
			}
			// Draining after every send keeps the encoder's output from filling up, which would
			// make it refuse the next frame.
			if (ret < 0 || (ret = drain(format, st, packet)) < 0) {
				error = "cannot encode " + path + ": " + av_text(ret);
				break;
			}
		}
	}
	// The trailer also writes out packets still held back for interleaving.
	if (error.empty() && (ret = av_write_trailer(format)) < 0)
		error = "cannot finish " + path + ": " + av_text(ret);

	for (Stream &st : streams)
		avcodec_free_context(&st.codec);
	// Freeing the format context does not close its file, so that is done first.
	if (format && format->pb)
		avio_closep(&format->pb);
	avformat_free_context(format);
	av_frame_free(&frame);
	av_packet_free(&packet);
	return error.empty();
}

std::ostream &operator<<(std::ostream &o, const MusicFormat &c)
{
	return o << c.name << " (" << c.sound.encoder << " in " << c.sound.muxer << ", " << c.sound.frames
	         << " frames encoded) -> " << c.length << " frames at " << c.sound.rate << " Hz";
}

const std::vector<MusicFormat> &music_formats()
{
	// `frames` is what goes into the encoder and `length` what is expected back; they differ only
	// for WMA.
	auto make = [](const char *name, const char *extension, const char *muxer, const char *encoder, int rate,
	               long frames, long length, int channels = 2, bool picture = false) {
		MusicFormat f{name, extension, EncodedSound(muxer, encoder), length};
		f.sound.rate = rate;
		f.sound.frames = frames;
		f.sound.channels = channels;
		f.sound.picture = picture;
		f.sound.tags = {{"title", std::string("Tone in ") + name}, {"artist", "Quorvale Tests"}, {"album", "Formats"}};
		return f;
	};
	// Built on the first call and kept for the life of the program, so the returned reference
	// stays valid.
	static const std::vector<MusicFormat> formats = {
		make("m4a_aac", ".m4a", "ipod", "aac", 44100, 132300, 132300),
		make("m4a_alac", ".m4a", "ipod", "alac", 44100, 132300, 132300),
		// WMA takes whole frames of 2048; FFmpeg's encoder keeps its last
		// one, which no header says.
		make("wma", ".wma", "asf", "wmav2", 44100, 64 * 2048, 63 * 2048),
		make("mp4_film", ".mp4", "mp4", "aac", 44100, 132300, 132300, 2, true),
		make("mkv_film", ".mkv", "matroska", "libopus", 48000, 144000, 144000, 2, true),
		make("mp3", ".mp3", "mp3", "libmp3lame", 44100, 132300, 132300),
		make("mp3_mono", ".mp3", "mp3", "libmp3lame", 22050, 66150, 66150, 1),
		make("flac", ".flac", "flac", "flac", 44100, 132300, 132300),
		make("ogg_vorbis", ".ogg", "ogg", "libvorbis", 44100, 132300, 132300),
		make("opus", ".opus", "ogg", "libopus", 48000, 144000, 144000),
		make("wav", ".wav", "wav", "pcm_s16le", 44100, 132300, 132300),
	};
	return formats;
}

} // namespace qvltest

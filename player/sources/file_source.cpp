// SPDX-License-Identifier: GPL-2.0-or-later
// Sound from a file, decoded with FFmpeg's libraries as it plays.
#include "source.h"

#include "downmix.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libswresample/swresample.h>
}

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace qvl {

namespace {

std::string av_error(int err)
{
	char text[AV_ERROR_MAX_STRING_SIZE] = {};
	av_strerror(err, text, sizeof text);
	return text;
}

// The sound stream a player plays by default: the one the file marks so
// (a film with several languages, a track with a commentary), else the
// one FFmpeg ranks first. A cover picture is a video stream and never
// chosen.
int default_sound_stream(AVFormatContext *format)
{
	for (unsigned i = 0; i < format->nb_streams; i++) {
		const AVStream *s = format->streams[i];
		if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && (s->disposition & AV_DISPOSITION_DEFAULT))
			return int(i);
	}
	return av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
}

// One pass through a file's sound, from its start: the demuxer, the
// decoder of its default sound stream, and each decoded frame made
// interleaved floats of its own channels. FFmpeg takes off what the file
// says is no part of the track: the encoder's priming and padding
// (MP3's LAME header, Opus's pre-skip, Ogg's granules, an MP4's edit
// list at its start).
class Decoder {
public:
	Decoder() = default;
	Decoder(const Decoder &) = delete;
	Decoder &operator=(const Decoder &) = delete;
	~Decoder()
	{
		swr_free(&convert_);
		av_channel_layout_uninit(&layout_);
		av_frame_free(&frame_);
		av_packet_free(&packet_);
		avcodec_free_context(&codec_);
		avformat_close_input(&format_);
	}

	// False with `error`, as the end of the line "F: cannot play: ...".
	// Without `trim_end` the padding of the last frame is kept, for a
	// reader that ends the sound at a length it knows by itself.
	bool open(const std::string &path, std::string &error, bool trim_end = true)
	{
		trim_end_ = trim_end;
		// "file:" keeps a colon in the name from reading as a protocol, and
		// a file that names others (an HLS playlist under a music file's
		// name) may name only files: playing never opens a connection.
		AVDictionary *options = nullptr;
		av_dict_set(&options, "protocol_whitelist", "file", 0);
		int ret = avformat_open_input(&format_, ("file:" + path).c_str(), nullptr, &options);
		av_dict_free(&options);
		if (ret >= 0)
			ret = avformat_find_stream_info(format_, nullptr);
		if (ret < 0) {
			error = "not audio that FFmpeg reads (" + av_error(ret) + ")";
			return false;
		}
		int index = default_sound_stream(format_);
		if (index < 0) {
			error = "it holds no audio";
			return false;
		}
		stream_ = format_->streams[index];
		const AVCodec *decoder = avcodec_find_decoder(stream_->codecpar->codec_id);
		if (!decoder) {
			error = std::string("this FFmpeg has no decoder for its sound (") +
			      avcodec_get_name(stream_->codecpar->codec_id) + ")";
			return false;
		}
		codec_ = avcodec_alloc_context3(decoder);
		packet_ = av_packet_alloc();
		frame_ = av_frame_alloc();
		if (!codec_ || !packet_ || !frame_) {
			error = "out of memory";
			return false;
		}
		if ((ret = avcodec_parameters_to_context(codec_, stream_->codecpar)) >= 0) {
			codec_->pkt_timebase = stream_->time_base;
			ret = avcodec_open2(codec_, decoder, nullptr);
		}
		if (ret < 0) {
			error = std::string("cannot decode its sound (") + decoder->name + ": " + av_error(ret) + ")";
			return false;
		}
		// The other streams (a film's picture, a cover) are not read.
		for (unsigned i = 0; i < format_->nb_streams; i++)
			if (int(i) != index)
				format_->streams[i]->discard = AVDISCARD_ALL;
		return true;
	}

	AVFormatContext *format() const { return format_; }
	AVStream *stream() const { return stream_; }
	// The rate of the first frame decoded; 0 before one.
	int rate() const { return rate_; }
	// The most frames a decoded frame held so far.
	int largest_frame() const { return largest_; }

	// The next decoded frame into pending(), as interleaved floats;
	// false at the end of the sound. A packet the decoder refuses (a
	// damaged frame) is skipped, as players do; a read that fails ends
	// the sound there.
	bool next()
	{
		for (;;) {
			int ret = avcodec_receive_frame(codec_, frame_);
			if (ret >= 0) {
				bool converted = convert();
				av_frame_unref(frame_);
				if (converted)
					return true;
				continue;
			}
			if (ret != AVERROR(EAGAIN) || flushed_) {
				pending_.clear();
				return false;
			}
			ret = av_read_frame(format_, packet_);
			if (ret < 0) {
				flushed_ = true;
				avcodec_send_packet(codec_, nullptr);
				continue;
			}
			if (packet_->stream_index == stream_->index) {
				if (!trim_end_)
					keep_padding();
				avcodec_send_packet(codec_, packet_);
			}
			av_packet_unref(packet_);
		}
	}

	const std::vector<float> &pending() const { return pending_; }
	int channels() const { return channels_; }
	// Frames in the pending decoded frame.
	int64_t pending_frames() const { return channels_ ? int64_t(pending_.size()) / channels_ : 0; }

	// The frames the sound stream's packets hold from here on, at `rate`,
	// less what the container says to skip of them (the priming, the last
	// frame's padding; an MP3's priming spans more than its first packet),
	// read without decoding them; -1 where a packet says no length.
	// `largest` is the most one held.
	int64_t count_packets(int rate, int &largest)
	{
		int64_t frames = 0;
		bool known = true;
		while (known && av_read_frame(format_, packet_) >= 0) {
			if (packet_->stream_index == stream_->index) {
				known = packet_->duration > 0;
				int64_t n = av_rescale_q(packet_->duration, stream_->time_base, AVRational{1, rate});
				largest = int(std::min<int64_t>(std::max<int64_t>(largest, n), INT32_MAX));
				size_t size = 0;
				if (const uint8_t *skip = av_packet_get_side_data(packet_, AV_PKT_DATA_SKIP_SAMPLES, &size);
				    skip && size >= 8)
					n -= int64_t(AV_RL32(skip)) + int64_t(AV_RL32(skip + 4));
				frames += n;
			}
			av_packet_unref(packet_);
		}
		return known ? std::max<int64_t>(frames, 0) : -1;
	}

private:
	// The packet's padding to take off its end, made 0; what to skip of
	// its start stays. Should the new side data not be had, the packet
	// is decoded as the demuxer gave it.
	void keep_padding()
	{
		size_t size = 0;
		const uint8_t *skip = av_packet_get_side_data(packet_, AV_PKT_DATA_SKIP_SAMPLES, &size);
		if (!skip || size < 10 || AV_RL32(skip + 4) == 0)
			return;
		uint8_t kept[10];
		std::memcpy(kept, skip, sizeof kept); // the side data is replaced, and the old freed
		AV_WL32(kept + 4, 0);
		if (uint8_t *data = av_packet_new_side_data(packet_, AV_PKT_DATA_SKIP_SAMPLES, sizeof kept))
			std::memcpy(data, kept, sizeof kept);
	}

	bool convert()
	{
		const int frames = frame_->nb_samples, channels = frame_->ch_layout.nb_channels;
		if (frames <= 0 || channels <= 0)
			return false;
		if (rate_ == 0)
			rate_ = frame_->sample_rate;
		// The conversion is made for the frames' layout, and again when it
		// changes (a stream that turns from stereo to 5.1 between songs).
		if (!convert_ || frame_->format != format_in_ || av_channel_layout_compare(&frame_->ch_layout, &layout_)) {
			swr_free(&convert_);
			av_channel_layout_uninit(&layout_);
			if (av_channel_layout_copy(&layout_, &frame_->ch_layout) < 0 ||
			    swr_alloc_set_opts2(&convert_, &layout_, AV_SAMPLE_FMT_FLT, frame_->sample_rate, &layout_,
			                        AVSampleFormat(frame_->format), frame_->sample_rate, 0, nullptr) < 0 ||
			    swr_init(convert_) < 0) {
				swr_free(&convert_);
				return false;
			}
			format_in_ = frame_->format;
		}
		pending_.resize(size_t(frames) * size_t(channels));
		uint8_t *out[1] = {reinterpret_cast<uint8_t *>(pending_.data())};
		int got = swr_convert(convert_, out, frames, const_cast<const uint8_t **>(frame_->extended_data), frames);
		if (got <= 0)
			return false;
		pending_.resize(size_t(got) * size_t(channels));
		channels_ = channels;
		largest_ = std::max(largest_, got);
		return true;
	}

	AVFormatContext *format_ = nullptr;
	AVStream *stream_ = nullptr;
	AVCodecContext *codec_ = nullptr;
	AVPacket *packet_ = nullptr;
	AVFrame *frame_ = nullptr;
	SwrContext *convert_ = nullptr;
	AVChannelLayout layout_ = {};
	int format_in_ = -1;
	bool flushed_ = false, trim_end_ = true;
	std::vector<float> pending_;
	int channels_ = 0, rate_ = 0, largest_ = 0;
};

// The frames a WAV's header promises, or -1. FFmpeg reads the header's
// data size only while the file holds it all, and otherwise takes the
// file's own size: a WAV cut short would go unsaid. A size of 0 or
// 0xFFFFFFFF (what a writer that streams leaves) promises nothing.
int64_t wav_promise(const std::string &path, int block_align)
{
	FILE *f = block_align > 0 ? std::fopen(path.c_str(), "rb") : nullptr;
	if (!f)
		return -1;
	auto u32 = [](const unsigned char *b) { return uint32_t(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24); };
	unsigned char head[12], chunk[8];
	int64_t promised = -1;
	if (std::fread(head, 1, 12, f) == 12 && !std::memcmp(head, "RIFF", 4) && !std::memcmp(head + 8, "WAVE", 4)) {
		while (std::fread(chunk, 1, 8, f) == 8) {
			uint32_t size = u32(chunk + 4);
			if (!std::memcmp(chunk, "data", 4)) {
				if (size != 0 && size != 0xFFFFFFFFu)
					promised = int64_t(size) / block_align;
				break;
			}
			if (std::fseek(f, long(size) + long(size & 1), SEEK_CUR) != 0)
				break;
		}
	}
	std::fclose(f);
	return promised;
}

// What the file's container says the sound lasts, in frames at `rate`,
// or -1 where it says nothing it means (a length estimated from the bit
// rate, as for an MP3 without a header of its length).
int64_t promised_frames(const Decoder &d, const std::string &path, int rate)
{
	const AVStream *s = d.stream();
	if (!std::strcmp(d.format()->iformat->name, "wav") && av_get_exact_bits_per_sample(s->codecpar->codec_id) > 0)
		return wav_promise(path, s->codecpar->block_align);
	if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
		return av_rescale_q(s->duration, s->time_base, AVRational{1, rate});
	const AVFormatContext *f = d.format();
	if (f->duration != AV_NOPTS_VALUE && f->duration > 0 && f->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE)
		return av_rescale(f->duration, rate, AV_TIME_BASE);
	return -1;
}

// How far the container's length may lie from the frames decoded and
// still describe the same sound: it may count the codec's priming (an
// MP3's 1105 frames, two of its smallest frames) and its last frame whole
// (WMA, an AAC in Matroska), at the precision of its time base
// (Matroska's milliseconds). A file cut in its last few frames (a tenth
// of a second) is so not told from a whole one.
int64_t promise_slack(const Decoder &d, int rate, int largest_frame)
{
	const AVStream *s = d.stream();
	int64_t tick = av_rescale_q_rnd(1, s->time_base, AVRational{1, rate}, AV_ROUND_UP);
	return 4 * int64_t(largest_frame) + tick + s->codecpar->initial_padding + s->codecpar->trailing_padding;
}

// How a track's frames are counted as it opens. The packets of MP4 (and
// M4A), MP3, FLAC and WAV say exactly what their decoder gives, with what
// to skip of the priming and the last frame's padding, so reading them
// without decoding counts the track in a few milliseconds; Ogg says it in
// the granule of its last page, less the pre-skip; the others (Matroska,
// WMA) are counted by decoding them through, some 10 to 60 ms a minute of
// music (bench/open_bench).
enum class Count { packets, stated, decoding };

Count how_counted(const Decoder &d)
{
	const char *name = d.format()->iformat->name;
	if (!std::strncmp(name, "mov,", 4) || !std::strcmp(name, "mp3") || !std::strcmp(name, "flac") ||
	    !std::strcmp(name, "wav"))
		return Count::packets;
	return !std::strcmp(name, "ogg") ? Count::stated : Count::decoding;
}

// A tag as GTK and a video's container take it: valid UTF-8, without the
// spaces a tagger may leave around it. The container's own tags, else
// the sound stream's (Ogg keeps its comments there).
std::string tag(const Decoder &d, const char *key)
{
	const AVDictionaryEntry *e = av_dict_get(d.format()->metadata, key, nullptr, 0);
	if (!e || !*e->value)
		e = av_dict_get(d.stream()->metadata, key, nullptr, 0);
	if (!e)
		return "";
	gchar *valid = g_utf8_make_valid(e->value, -1);
	std::string text = g_strstrip(valid);
	g_free(valid);
	return text;
}

class FileSource : public Source {
public:
	FileSource(std::string path, std::unique_ptr<Decoder> decoder, int64_t length, int64_t slack, bool trim_end,
	           std::string title, TrackTags tags)
		: path_(std::move(path)), decoder_(std::move(decoder)), rate_(decoder_->rate()), length_(length),
		  slack_(slack), trim_end_(trim_end), title_(std::move(title)), tags_(std::move(tags))
	{
	}

	int rate() const override { return rate_; }
	int64_t length() const override { return length_; }
	const std::string &title() const override { return title_; }
	const TrackTags &tags() const override { return tags_; }

	long read(float *stereo, long frames) override
	{
		// Never past the length: the padding of a last frame that the
		// container's length leaves out is no part of the track.
		frames = long(std::min<int64_t>(frames, length_ - position_));
		long done = 0;
		while (done < frames && decoder_) {
			const Decoder &d = *decoder_;
			long have = long(d.pending().size() / size_t(std::max(d.channels(), 1))) - used_;
			if (have <= 0) {
				used_ = 0;
				if (decoder_->next())
					continue;
				// A decoder that gives a frame or two less than was
				// counted (it left out a damaged frame) is made up with
				// silence: the track ends at its length, not early.
				if (length_ - (position_ + done) <= slack_) {
					std::fill(stereo + 2 * done, stereo + 2 * frames, 0.0f);
					done = frames;
				}
				break;
			}
			long n = std::min(have, frames - done);
			to_stereo(d.pending().data() + size_t(used_) * size_t(d.channels()), d.channels(), int(n),
			          stereo + 2 * done);
			used_ += n;
			done += n;
		}
		position_ += done;
		return done;
	}

	// A new pass from the start: what FFmpeg takes off the start of the
	// sound is taken off the same way as on the first.
	void rewind() override
	{
		decoder_ = std::make_unique<Decoder>();
		std::string why;
		if (!decoder_->open(path_, why, trim_end_))
			decoder_.reset();
		used_ = 0;
		position_ = 0;
	}

private:
	std::string path_;
	std::unique_ptr<Decoder> decoder_; // none once the file could not be opened again
	int rate_;
	int64_t length_, position_ = 0;
	int64_t slack_; // how far the count may lie from what decodes
	bool trim_end_; // false where the length alone ends the sound
	long used_ = 0; // frames of the pending decoded frame already read
	std::string title_;
	TrackTags tags_;
};

} // namespace

std::unique_ptr<Source> open_file_source(const std::string &path, std::string &error)
{
	GStatBuf st;
	if (g_stat(path.c_str(), &st) != 0) {
		error = path + ": cannot play: " + g_strerror(errno);
		return nullptr;
	}
	// Said plainly, before FFmpeg would call either "not audio".
	if (S_ISDIR(st.st_mode)) {
		error = path + ": cannot play: " + g_strerror(EISDIR);
		return nullptr;
	}
	if (g_access(path.c_str(), R_OK) != 0) {
		error = path + ": cannot play: " + g_strerror(errno);
		return nullptr;
	}
	if (S_ISREG(st.st_mode) && st.st_size == 0) {
		error = path + ": cannot play: the file is empty";
		return nullptr;
	}
	// The line said is the player's own; FFmpeg's notes on a damaged
	// frame would be a second one.
	av_log_set_level(AV_LOG_FATAL);

	// The track is counted as it opens (how_counted): few containers say
	// its length exactly (an MP3's header counts its padding, Matroska and
	// WMA count milliseconds), and a video of the track must hold exactly
	// the frames of its length. Its first frame says its rate, and that
	// it holds sound at all.
	std::string why;
	auto scan = std::make_unique<Decoder>();
	if (scan->open(path, why) && !scan->next())
		why = "it holds no audio";
	const int rate = scan->rate();
	if (why.empty() && rate <= 0)
		why = "it holds no audio";
	if (!why.empty()) {
		error = path + ": cannot play: " + why;
		return nullptr;
	}
	const Count how = how_counted(*scan);
	int largest = scan->largest_frame();
	int64_t counted = -1;
	if (how == Count::packets) {
		Decoder counter;
		if (counter.open(path, why))
			counted = counter.count_packets(rate, largest);
	} else if (how == Count::stated) {
		counted = promised_frames(*scan, path, rate);
		if (counted > 0)
			counted = std::max<int64_t>(0, counted - scan->stream()->codecpar->initial_padding);
	}
	// Where the last granule says the length, it alone ends the sound.
	// FFmpeg's own end trimming of an Ogg Vorbis whose sound fits in one
	// page (a track of a fraction of a second) counts frames for its first
	// packet (128 from libvorbis), which the decoder never gives, and so
	// takes as many frames of sound off the end besides the padding.
	const bool trim_end = !(how == Count::stated && counted > 0);
	if (counted <= 0) {
		counted = scan->pending_frames();
		while (scan->next())
			counted += scan->pending_frames();
		largest = std::max(largest, scan->largest_frame());
	}
	// Where the container says less than was counted, by no more than a
	// codec's frame or two, the rest is the last frame's padding (an AAC
	// in Matroska); where it says much more, the file was cut short after
	// it was made, and the track ends early where its sound does.
	int64_t length = counted;
	const int64_t promised = promised_frames(*scan, path, rate), slack = promise_slack(*scan, rate, largest);
	if (how != Count::stated && promised > 0 && promised < counted && counted - promised <= slack)
		length = promised;
	else if (how != Count::stated && promised > counted + slack)
		length = promised;

	TrackTags tags;
	tags.title = tag(*scan, "title");
	tags.artist = tag(*scan, "artist");
	tags.album = tag(*scan, "album");
	// A name in another encoding than UTF-8 (a Latin-1 name from an old
	// disc) is shown with replacement characters, as GTK takes only UTF-8.
	gchar *name = g_filename_display_basename(path.c_str());
	std::string title = tags.title.empty() ? name : tags.title;
	g_free(name);

	auto source = std::make_unique<FileSource>(path, std::move(scan), length, slack, trim_end, title, tags);
	source->rewind();
	return source;
}

} // namespace qvl

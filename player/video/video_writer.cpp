// SPDX-License-Identifier: GPL-2.0-or-later
// Writing a video file with FFmpeg's libraries: pixels and sound converted
// on one thread, the picture encoded on another and the sound on a third,
// while the caller draws.
#include "video_writer.h"

#include "encoder_settings.h"
#include "output_file.h"
#include "stopwatch.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/version.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvl {

namespace {

struct Container {
	const char *extension;
	const char *muxer;
	const char *video_codec;
	const char *audio_codec;
	AVSampleFormat sample_format;
	const int *rates; // the sound's rates the codec takes, 0-terminated; null: any
};

const int aac_rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 0};
const int opus_rates[] = {48000, 0};

const Container containers[] = {
	{".mp4", "mp4", "libx264", "aac", AV_SAMPLE_FMT_FLTP, aac_rates},
	{".mkv", "matroska", "libx264", "flac", AV_SAMPLE_FMT_S32, nullptr},
	{".webm", "webm", "libvpx-vp9", "libopus", AV_SAMPLE_FMT_FLT, opus_rates},
};

const Container *container_for(const std::string &path)
{
	for (const Container &c : containers) {
		size_t n = std::strlen(c.extension);
		if (path.size() > n && g_ascii_strcasecmp(path.c_str() + path.size() - n, c.extension) == 0)
			return &c;
	}
	return nullptr;
}

// The track's own rate where the codec takes it, else 48 kHz.
int sound_rate(const Container &c, int rate)
{
	if (!c.rates)
		return rate <= 655350 ? rate : 48000;
	for (const int *r = c.rates; *r; r++)
		if (*r == rate)
			return rate;
	return 48000;
}

std::string av_error(int code)
{
	char text[AV_ERROR_MAX_STRING_SIZE];
	av_strerror(code, text, sizeof text);
	return text;
}

// Blocks the producer while full and the consumer while empty.
template <typename T>
class Queue {
public:
	explicit Queue(size_t capacity) : capacity_(capacity) {}
	// Before it is used.
	void set_capacity(size_t capacity) { capacity_ = capacity; }
	// Blocks while full: for the one producer, a push then waits no more.
	void wait_for_room()
	{
		std::unique_lock<std::mutex> lock(mutex_);
		not_full_.wait(lock, [this] { return items_.size() < capacity_; });
	}
	void push(T item)
	{
		std::unique_lock<std::mutex> lock(mutex_);
		not_full_.wait(lock, [this] { return items_.size() < capacity_; });
		items_.push_back(std::move(item));
		not_empty_.notify_one();
	}
	T pop()
	{
		std::unique_lock<std::mutex> lock(mutex_);
		not_empty_.wait(lock, [this] { return !items_.empty(); });
		T item = std::move(items_.front());
		items_.pop_front();
		not_full_.notify_one();
		return item;
	}

private:
	size_t capacity_;
	std::mutex mutex_;
	std::condition_variable not_full_, not_empty_;
	std::deque<T> items_;
};

// A frame as drawn and the sound that goes with it, on its way to
// conversion; then back to the pool.
struct Drawn {
	bool end = false; // no more frames: flush and complete the file
	bool drawn = false;
	int width = 0, height = 0;
	std::vector<unsigned char> pixels;
	std::vector<float> sound;
};

// The same, converted, on its way to the encoders.
struct Converted {
	bool end = false;
	AVFrame *video = nullptr;
	std::vector<AVFrame *> sound;
};

void free_converted(Converted &c)
{
	av_frame_free(&c.video);
	for (AVFrame *f : c.sound)
		av_frame_free(&f);
	c.sound.clear();
}

// Seconds spent on a stage, added as it works, by one thread or two.
void charge(std::atomic<double> &total, double since)
{
	const double spent = now_seconds() - since;
	double old = total.load();
	while (!total.compare_exchange_weak(old, old + spent)) {
	}
}

} // namespace

struct VideoWriter::State {
	const Container *container = nullptr;
	std::string path;
	OutputFile file;

	AVFormatContext *format = nullptr;
	AVCodecContext *video = nullptr, *audio = nullptr;
	AVStream *video_stream = nullptr, *audio_stream = nullptr;
	AVPacket *packet = nullptr, *sound_packet = nullptr;
	std::mutex muxing; // the container, written from the picture's and the sound's encoding threads
	int width = 0, height = 0, in_rate = 0;
	std::vector<Chapter> chapters;

	// The converting thread's.
	SwsContext *scale = nullptr;
	int scale_width = 0, scale_height = 0;
	SwrContext *resampler = nullptr;
	AVAudioFifo *fifo = nullptr;
	AVFrame *last = nullptr; // the last frame converted, for a repeat
	AVBufferPool *pictures = nullptr; // the buffers of the converted frames
	int64_t video_pts = 0, sound_pts = 0;

	std::vector<Drawn> pool;
	Queue<Drawn *> free_frames{size_t(queue_frames)}, to_convert{size_t(queue_frames)};
	Queue<Converted> to_encode{size_t(queue_frames) / 2};
	// The sound's frames, and at the end an empty list, to its encoder.
	Queue<std::vector<AVFrame *>> to_sound{size_t(queue_frames)};
	Drawn *filling = nullptr;
	bool lean = false; // the fewest frames in flight
	std::thread converter, encoder, sound_encoder;
	bool running = false, finished = false;

	// Set by either thread at the first failure, or by abandon(): from
	// then on queued frames are only passed on and freed.
	std::atomic<bool> broken{false};
	std::mutex error_mutex;
	std::string error;
	std::atomic<double> conversion{0}, encoding{0};

	void fail(const std::string &why)
	{
		std::lock_guard<std::mutex> lock(error_mutex);
		if (error.empty())
			error = why;
		broken = true;
	}

	bool open_video(int rate, std::string &why);
	bool open_audio(int rate, std::string &why);
	bool add_chapters();
	AVFrame *pooled_frame();
	AVFrame *convert_video(const Drawn &d);
	int resample(const float *stereo, long frames);
	void convert_sound(const float *stereo, long frames, std::vector<AVFrame *> &out, bool end);
	void convert_loop();
	bool encode(AVCodecContext *codec, AVStream *stream, AVFrame *frame);
	void encode_loop();
	void sound_loop();
	void stop();
	void close();
};

bool VideoWriter::supported(const std::string &path, std::string &error)
{
	if (container_for(path))
		return true;
	error = path + ": a video must be named .mp4 (H.264 and AAC), .mkv (H.264 and FLAC) or .webm (VP9 and Opus)";
	return false;
}

VideoWriter::VideoWriter() : s_(std::make_unique<State>())
{
	// The libraries' own chatter (settings, statistics) is not the
	// user's business; what goes wrong is said in one line of ours.
	av_log_set_level(AV_LOG_FATAL);
}

VideoWriter::~VideoWriter()
{
	abandon();
}

bool VideoWriter::open(const std::string &path, bool replace_read_only, std::string &error)
{
	if (!supported(path, error))
		return false;
	s_->container = container_for(path);
	s_->path = path;
	return s_->file.open(path, replace_read_only, "cannot write the video", error);
}

bool VideoWriter::State::open_video(int rate, std::string &why)
{
	video = open_video_encoder(container->video_codec, width, height, rate,
	                           format->oformat->flags & AVFMT_GLOBALHEADER, why);
	if (!video)
		return false;
	video_stream = avformat_new_stream(format, nullptr);
	if (!video_stream || avcodec_parameters_from_context(video_stream->codecpar, video) < 0) {
		why = "out of memory";
		return false;
	}
	video_stream->time_base = video->time_base;
	video_stream->avg_frame_rate = video->framerate;
	return true;
}

bool VideoWriter::State::open_audio(int rate, std::string &why)
{
	audio = open_audio_encoder(container->audio_codec, container->sample_format, sound_rate(*container, rate),
	                           format->oformat->flags & AVFMT_GLOBALHEADER, why);
	if (!audio)
		return false;
	audio_stream = avformat_new_stream(format, nullptr);
	if (!audio_stream || avcodec_parameters_from_context(audio_stream->codecpar, audio) < 0) {
		why = "out of memory";
		return false;
	}
	audio_stream->time_base = audio->time_base;
	// Matroska and WebM say the encoder's priming (Opus's 6.5 ms) in a
	// field of their own and take it off every sound packet's time: the
	// sound's times begin after it, so that the priming lies before 0 and
	// the sound heard starts at 0 with the picture. (MP4 says AAC's in an
	// edit list, from times that begin at 0.) FFmpeg's Matroska muxer adds
	// the priming to the times itself from libavformat 61 (FFmpeg 7) on;
	// before (59, FFmpeg 5.1, as measured on both) it is ours to add.
#if LIBAVFORMAT_VERSION_MAJOR < 61
	if (std::strcmp(container->muxer, "mp4") != 0)
		sound_pts = audio->initial_padding;
#endif

	AVChannelLayout stereo;
	av_channel_layout_default(&stereo, 2);
	fifo = av_audio_fifo_alloc(audio->sample_fmt, 2, 4096);
	if (!fifo || swr_alloc_set_opts2(&resampler, &audio->ch_layout, audio->sample_fmt, audio->sample_rate,
	                                 &stereo, AV_SAMPLE_FMT_FLT, rate, 0, nullptr) < 0 ||
	    swr_init(resampler) < 0) {
		why = "cannot set up the sound's conversion";
		return false;
	}
	return true;
}

void VideoWriter::set_chapters(std::vector<Chapter> chapters)
{
	s_->chapters = std::move(chapters);
}

// The chapters as the container's own, which avformat_free_context() frees
// with it.
bool VideoWriter::State::add_chapters()
{
	for (const Chapter &c : chapters) {
		AVChapter *chapter = static_cast<AVChapter *>(av_mallocz(sizeof(AVChapter)));
		if (!chapter)
			return false;
		chapter->id = format->nb_chapters + 1;
		chapter->time_base = AVRational{1, c.rate};
		chapter->start = c.start;
		chapter->end = c.end;
		int count = int(format->nb_chapters);
		if (av_dynarray_add_nofree(&format->chapters, &count, chapter) < 0) {
			av_free(chapter);
			return false;
		}
		format->nb_chapters = unsigned(count);
		if (!c.title.empty() && av_dict_set(&chapter->metadata, "title", c.title.c_str(), 0) < 0)
			return false;
	}
	return true;
}

bool VideoWriter::start(int width, int height, int rate, int sample_rate, std::string &error, const TrackTags &tags)
{
	State &s = *s_;
	// 4:2:0 wants even sizes; an odd last row or column is scaled in.
	s.width = width & ~1;
	s.height = height & ~1;
	s.in_rate = sample_rate;
	std::string why;
	// "file:" keeps a colon in the name from reading as a protocol.
	const std::string url = "file:" + s.file.temp_path();
	int ret = avformat_alloc_output_context2(&s.format, nullptr, s.container->muxer, url.c_str());
	if (ret >= 0) {
		for (const auto &[key, value] : {std::pair{"title", &tags.title}, {"artist", &tags.artist}, {"album", &tags.album}})
			if (!value->empty())
				av_dict_set(&s.format->metadata, key, value->c_str(), 0);
	}
	if (ret < 0) {
		why = "cannot set up the container: " + av_error(ret);
	} else if (s.open_video(rate, why) && (sample_rate == 0 || s.open_audio(sample_rate, why))) {
		ret = avio_open(&s.format->pb, url.c_str(), AVIO_FLAG_WRITE);
		if (ret >= 0 && !s.add_chapters())
			ret = AVERROR(ENOMEM);
		AVDictionary *options = nullptr;
		// The index at the front, so that a player or a web page can
		// start before the whole file is there.
		if (std::strcmp(s.container->muxer, "mp4") == 0)
			av_dict_set(&options, "movflags", "+faststart", 0);
		if (ret >= 0)
			ret = avformat_write_header(s.format, &options);
		av_dict_free(&options);
		if (ret < 0)
			why = "cannot write the video: " + av_error(ret);
	}
	s.packet = av_packet_alloc();
	s.sound_packet = av_packet_alloc();
	s.last = av_frame_alloc();
	if (why.empty() && (!s.packet || !s.sound_packet || !s.last))
		why = "out of memory";
	if (!why.empty()) {
		error = s.path + ": " + why;
		return false;
	}
	// The frames on their way to conversion, and converted on their way
	// to the encoder: fewer of the larger ones, which would hold the most
	// memory, and keep the drawing no busier for it (the drawing does not
	// outrun the encoder for long). Where the encoder is the slowest
	// stage, one frame converted ahead of it keeps it busy, and one drawn
	// frame the conversion; more would only wait, 38 and 14 MB each at
	// 4096x2304.
	const size_t frame_bytes = size_t(width) * size_t(height) * 4;
	s.lean = slower_than_conversion(s.video);
	s.pool.resize(std::clamp<size_t>(queue_bytes / frame_bytes, s.lean ? 1 : 2, queue_frames));
	s.to_encode.set_capacity(std::max<size_t>(1, s.pool.size() / 2));
	for (Drawn &d : s.pool)
		s.free_frames.push(&d);
	s.running = true;
	s.converter = std::thread([&s] { s.convert_loop(); });
	s.encoder = std::thread([&s] { s.encode_loop(); });
	return true;
}

VideoWriter::Frame VideoWriter::next_frame(int width, int height)
{
	Drawn *d = s_->filling ? s_->filling : s_->free_frames.pop();
	d->width = width;
	d->height = height;
	d->pixels.resize(size_t(width) * size_t(height) * 4);
	s_->filling = d;
	return Frame{width, height, d->pixels.data()};
}

void VideoWriter::submit(bool drawn, const float *stereo, long frames)
{
	Drawn *d = s_->filling;
	s_->filling = nullptr;
	if (!d)
		d = s_->free_frames.pop();
	d->end = false;
	d->drawn = drawn && d->width > 0 && d->height > 0;
	d->sound.assign(stereo, stereo + 2 * frames);
	s_->to_convert.push(d);
}

// A picture's frame from the pool, whose buffers are taken again once the
// encoder is done with them: no frame of megabytes is allocated, nor its
// memory given back and touched anew, for each picture.
AVFrame *VideoWriter::State::pooled_frame()
{
	const int align = int(av_cpu_max_align());
	if (!pictures) {
		int size = av_image_get_buffer_size(video->pix_fmt, width, height, align);
		pictures = size > 0 ? av_buffer_pool_init(size_t(size), av_buffer_alloc) : nullptr;
		if (!pictures)
			return nullptr;
	}
	AVFrame *f = av_frame_alloc();
	if (f)
		f->buf[0] = av_buffer_pool_get(pictures);
	if (!f || !f->buf[0]) {
		av_frame_free(&f);
		return nullptr;
	}
	f->format = video->pix_fmt;
	f->width = width;
	f->height = height;
	av_image_fill_arrays(f->data, f->linesize, f->buf[0]->data, video->pix_fmt, width, height, align);
	return f;
}

AVFrame *VideoWriter::State::convert_video(const Drawn &d)
{
	AVFrame *f;
	if (d.drawn || !last->data[0]) {
		f = pooled_frame();
		if (!f)
			return nullptr;
		if (!d.drawn) {
			// Nothing drawn yet: black.
			ptrdiff_t linesize[4];
			for (int i = 0; i < 4; i++)
				linesize[i] = f->linesize[i];
			av_image_fill_black(f->data, linesize, video->pix_fmt, AVCOL_RANGE_MPEG, width, height);
		}
	} else {
		// Not drawn: the last frame again, as a viewer would still see it.
		f = av_frame_clone(last);
		if (f)
			f->pts = video_pts++;
		return f;
	}
	if (d.drawn) {
		if (!scale || d.width != scale_width || d.height != scale_height) {
			sws_freeContext(scale);
			scale = sws_getContext(d.width, d.height, AV_PIX_FMT_BGRA, width, height, video->pix_fmt,
			                       SWS_BICUBIC, nullptr, nullptr, nullptr);
			if (!scale) {
				av_frame_free(&f);
				return nullptr;
			}
			scale_width = d.width;
			scale_height = d.height;
			int full = 1, limited = 0;
			sws_setColorspaceDetails(scale, sws_getCoefficients(SWS_CS_ITU709), full,
			                         sws_getCoefficients(SWS_CS_ITU709), limited, 0, 1 << 16, 1 << 16);
		}
		// From the top row down: the last row given, at a negative stride.
		const uint8_t *rows[1] = {d.pixels.data() + size_t(d.height - 1) * size_t(d.width) * 4};
		const int stride[1] = {-4 * d.width};
		sws_scale(scale, rows, stride, 0, d.height, f->data, f->linesize);
	}
	av_frame_unref(last);
	if (av_frame_ref(last, f) < 0) {
		av_frame_free(&f);
		return nullptr;
	}
	f->pts = video_pts++;
	return f;
}

// Resamples into the FIFO (no sound given: drains the resampler); the
// frames that came out, or -1 after a failure.
int VideoWriter::State::resample(const float *stereo, long frames)
{
	int room = swr_get_out_samples(resampler, int(frames));
	if (room <= 0)
		return 0;
	uint8_t **planes = nullptr;
	if (av_samples_alloc_array_and_samples(&planes, nullptr, 2, room, audio->sample_fmt, 0) < 0) {
		fail(path + ": out of memory");
		return -1;
	}
	const uint8_t *in = reinterpret_cast<const uint8_t *>(stereo);
	int got = swr_convert(resampler, planes, room, stereo ? &in : nullptr, int(frames));
	if (got < 0)
		fail(path + ": cannot convert the sound: " + av_error(got));
	else if (got > 0 && av_audio_fifo_write(fifo, reinterpret_cast<void **>(planes), got) < got)
		got = -1, fail(path + ": out of memory");
	av_freep(&planes[0]);
	av_freep(&planes);
	return got;
}

// Converts the sound into the codec's format and rate and cuts it into the
// encoder's frames; at the end, what the resampler holds and what is left
// go too.
void VideoWriter::State::convert_sound(const float *stereo, long frames, std::vector<AVFrame *> &out, bool end)
{
	if (!audio)
		return;
	if (frames > 0 && resample(stereo, frames) < 0)
		return;
	if (end) {
		int got;
		while ((got = resample(nullptr, 0)) > 0) {
		}
		if (got < 0)
			return;
	}
	const int size = audio->frame_size > 0 ? audio->frame_size : 1024;
	while (av_audio_fifo_size(fifo) >= size || (end && av_audio_fifo_size(fifo) > 0)) {
		int n = std::min(size, av_audio_fifo_size(fifo));
		// A short last frame where the codec takes one, else padded.
		bool pad = n < size && !(audio->codec->capabilities &
		                         (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE));
		AVFrame *f = av_frame_alloc();
		if (!f) {
			fail(path + ": out of memory");
			return;
		}
		f->format = audio->sample_fmt;
		f->sample_rate = audio->sample_rate;
		f->nb_samples = pad ? size : n;
		av_channel_layout_copy(&f->ch_layout, &audio->ch_layout);
		if (av_frame_get_buffer(f, 0) < 0) {
			av_frame_free(&f);
			fail(path + ": out of memory");
			return;
		}
		av_audio_fifo_read(fifo, reinterpret_cast<void **>(f->data), n);
		if (pad)
			av_samples_set_silence(f->data, n, size - n, 2, audio->sample_fmt);
		f->pts = sound_pts;
		sound_pts += n;
		out.push_back(f);
	}
}

void VideoWriter::State::convert_loop()
{
	pthread_setname_np(pthread_self(), "qvl-convert");
	for (;;) {
		// Lean, a frame is converted only once there is room for it:
		// those converted are then the queue's and the one encoded.
		if (lean)
			to_encode.wait_for_room();
		Drawn *d = to_convert.pop();
		Converted c;
		c.end = d->end;
		if (!broken) {
			double since = now_seconds();
			if (!d->end) {
				c.video = convert_video(*d);
				if (!c.video)
					fail(path + ": out of memory");
			}
			convert_sound(d->sound.data(), long(d->sound.size() / 2), c.sound, d->end);
			charge(conversion, since);
		}
		bool end = d->end;
		free_frames.push(d);
		to_encode.push(std::move(c));
		if (end)
			return;
	}
}

// Sends one frame (null: the end) and writes every packet that comes out.
bool VideoWriter::State::encode(AVCodecContext *codec, AVStream *stream, AVFrame *frame)
{
	AVPacket *out = codec == video ? packet : sound_packet;
	int ret = avcodec_send_frame(codec, frame);
	while (ret >= 0) {
		ret = avcodec_receive_packet(codec, out);
		if (ret < 0)
			break;
		// Every frame lasts one period, the last one too.
		if (codec == video && out->duration == 0)
			out->duration = 1;
		av_packet_rescale_ts(out, codec->time_base, stream->time_base);
		out->stream_index = stream->index;
		{
			std::lock_guard<std::mutex> lock(muxing);
			ret = av_interleaved_write_frame(format, out);
		}
		if (ret < 0) {
			fail(path + ": cannot write the video: " + av_error(ret));
			return false;
		}
	}
	if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
		fail(path + ": cannot encode the " + (codec == video ? "picture: " : "sound: ") + av_error(ret));
		return false;
	}
	return true;
}

// The sound is encoded beside the picture: FFmpeg's AAC encoder takes about
// a millisecond for a 60th of a second's sound, as long as x264 takes for a
// 640x480 frame, so on the picture's thread it would halve the speed.
void VideoWriter::State::sound_loop()
{
	pthread_setname_np(pthread_self(), "qvl-sound");
	for (;;) {
		std::vector<AVFrame *> frames = to_sound.pop();
		const bool end = frames.empty();
		double since = now_seconds();
		bool ok = true;
		for (AVFrame *f : frames) {
			ok = ok && !broken && encode(audio, audio_stream, f);
			av_frame_free(&f);
		}
		if (end && !broken && audio)
			encode(audio, audio_stream, nullptr);
		charge(encoding, since);
		if (end)
			return;
	}
}

void VideoWriter::State::encode_loop()
{
	pthread_setname_np(pthread_self(), "qvl-encode");
	sound_encoder = std::thread([this] { sound_loop(); });
	for (;;) {
		Converted c = to_encode.pop();
		if (!c.sound.empty())
			to_sound.push(std::move(c.sound));
		c.sound.clear();
		if (c.end) {
			// The sound's last packets are written before the trailer.
			to_sound.push({});
			sound_encoder.join();
		}
		if (!broken) {
			double since = now_seconds();
			bool ok = !c.video || encode(video, video_stream, c.video);
			if (ok && c.end) {
				ok = encode(video, video_stream, nullptr) && !broken;
				int ret = ok ? av_write_trailer(format) : 0;
				if (ret >= 0)
					ret = avio_closep(&format->pb);
				if (ok && ret < 0)
					fail(path + ": cannot write the video: " + av_error(ret));
			}
			charge(encoding, since);
		}
		free_converted(c);
		if (c.end)
			return;
	}
}

// Ends both threads, the queued frames passed through unencoded when
// broken.
void VideoWriter::State::stop()
{
	if (!running)
		return;
	running = false;
	Drawn *d = filling ? filling : free_frames.pop();
	filling = nullptr;
	d->end = true;
	d->sound.clear();
	to_convert.push(d);
	converter.join();
	encoder.join();
}

void VideoWriter::State::close()
{
	if (format && format->pb)
		avio_closep(&format->pb);
	avformat_free_context(format);
	format = nullptr;
	avcodec_free_context(&video);
	avcodec_free_context(&audio);
	av_packet_free(&packet);
	av_packet_free(&sound_packet);
	av_frame_free(&last);
	// Freed once the last of its buffers is back.
	av_buffer_pool_uninit(&pictures);
	sws_freeContext(scale);
	scale = nullptr;
	swr_free(&resampler);
	if (fifo)
		av_audio_fifo_free(fifo);
	fifo = nullptr;
}

bool VideoWriter::failed() const
{
	return s_->broken;
}

bool VideoWriter::finish(std::string &error)
{
	State &s = *s_;
	s.stop();
	s.close();
	std::string why;
	if (!s.broken && !s.file.commit(why))
		s.fail(why);
	s.finished = !s.broken;
	if (!s.finished) {
		std::lock_guard<std::mutex> lock(s.error_mutex);
		error = s.error.empty() ? s.path + ": the video was not finished" : s.error;
	}
	abandon();
	return s.finished;
}

void VideoWriter::abandon()
{
	State &s = *s_;
	s.broken = true;
	s.stop();
	s.close();
	s.file.discard();
}

const std::string &VideoWriter::temp_path() const
{
	return s_->file.temp_path();
}

std::string VideoWriter::moved_to() const
{
	return s_->file.moved_to();
}

VideoStats VideoWriter::stats() const
{
	VideoStats v;
	v.conversion = s_->conversion.load();
	v.encoding = s_->encoding.load();
	return v;
}

} // namespace qvl

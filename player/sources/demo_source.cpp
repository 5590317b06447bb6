// SPDX-License-Identifier: GPL-2.0-or-later
// The built-in demo: 96 seconds of music-like sound at 120 beats a minute,
// so that the player shows a moving landscape with no file at hand. Every
// sample is a pure function of its frame number, so rewinding is free and
// the piece is the same on every run.
#include "source.h"

#include <cmath>
#include <cstdint>

namespace qvl {

namespace {

constexpr int rate_hz = 44100;
constexpr double beat = 0.5; // seconds
constexpr double bar = 4 * beat;
constexpr int bars = 48;
constexpr double two_pi = 2 * M_PI;

double midi_hz(int note)
{
	return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// White noise from the frame number: a 64-bit mix (splitmix64's finaliser)
// scaled to -1..1.
double noise(int64_t n)
{
	uint64_t z = uint64_t(n) + 0x9E3779B97F4A7C15ull;
	z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
	z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
	z ^= z >> 31;
	return double(z >> 11) / double(1ull << 52) - 1.0;
}

// A minor-key loop, one chord a bar: Am, F, C, G.
const int chord_notes[4][3] = {{57, 60, 64}, {53, 57, 60}, {55, 60, 64}, {55, 59, 62}};
const int bass_roots[4] = {33, 29, 36, 31};
// Bass offsets per eighth note, in semitones above the root.
const int bass_pattern[8] = {0, 0, 12, 0, 0, 12, 7, 0};

// A sawtooth of few enough harmonics that none folds over at 44.1 kHz.
double bass_wave(double hz, double t)
{
	double s = 0;
	for (int h = 1; h <= 6; h++)
		s += std::sin(two_pi * hz * h * t) / h;
	return s;
}

struct Frame {
	double left, right;
};

Frame synth(int64_t n)
{
	const double t = double(n) / rate_hz;
	const int b = int(t / bar);
	const double in_bar = t - b * bar;
	const int chord = b % 4;
	Frame out = {0, 0};

	// Pads: the whole piece, swelling in over each bar.
	const double pad_env = std::min(1.0, in_bar / 0.08) * (0.6 + 0.4 * std::exp(-in_bar / 0.7));
	for (int i = 0; i < 3; i++) {
		double hz = midi_hz(chord_notes[chord][i]);
		double v = 0.07 * pad_env * (std::sin(two_pi * hz * t) + 0.3 * std::sin(two_pi * 2.003 * hz * t));
		out.left += v * (1.0 - 0.3 * i);
		out.right += v * (0.4 + 0.3 * i);
	}

	// Bass from bar 4: eighth notes following the chord's root.
	if (b >= 4) {
		int eighth = int(in_bar / (beat / 2));
		double te = in_bar - eighth * (beat / 2);
		double hz = midi_hz(bass_roots[chord] + bass_pattern[eighth]);
		double v = 0.22 * std::exp(-te / 0.15) * std::min(1.0, te / 0.004) * bass_wave(hz, te);
		out.left += v;
		out.right += v;
	}

	// Drums from bar 8: kick on beats one and three, snare on two and
	// four, hi-hat on every eighth.
	if (b >= 8) {
		int beat_no = int(in_bar / beat);
		double tb = in_bar - beat_no * beat;
		if (beat_no % 2 == 0) {
			// Pitch falling from 150 Hz to 45 Hz: the phase is the
			// integral of that exponential glide.
			const double f0 = 150, f1 = 45, tau = 0.04;
			double phase = two_pi * (f1 * tb + (f0 - f1) * tau * (1 - std::exp(-tb / tau)));
			double v = 0.55 * std::exp(-tb / 0.25) * std::sin(phase);
			out.left += v;
			out.right += v;
		} else {
			double v = 0.22 * std::exp(-tb / 0.08) * noise(n) + 0.18 * std::exp(-tb / 0.05) * std::sin(two_pi * 190 * tb);
			out.left += v;
			out.right += v;
		}
		double te = std::fmod(in_bar, beat / 2);
		double hat = 0.06 * std::exp(-te / 0.02) * (noise(n) - noise(n - 1));
		out.left += 0.6 * hat;
		out.right += hat;
	}

	// A rising sweep through the last two bars of every eight, 200 Hz to
	// 8 kHz, exponential in pitch.
	if (b % 8 >= 6) {
		const double f0 = 200, span = 2 * bar, k = std::log(8000.0 / f0) / span;
		double ts = t - (b - b % 8 + 6) * bar;
		double env = std::sin(M_PI * ts / span);
		double v = 0.12 * env * std::sin(two_pi * f0 * (std::exp(k * ts) - 1) / k);
		out.left += v;
		out.right += v;
	}

	// Fade out over the last two bars.
	double fade = std::min(1.0, (bars * bar - t) / (2 * bar));
	out.left *= fade;
	out.right *= fade;
	return out;
}

class DemoSource : public Source {
public:
	int rate() const override { return rate_hz; }
	int64_t length() const override { return int64_t(bars * bar * rate_hz); }
	const std::string &title() const override { return title_; }

	long read(float *stereo, long frames) override
	{
		long n = long(std::min<int64_t>(frames, length() - next_));
		for (long i = 0; i < n; i++) {
			Frame f = synth(next_ + i);
			stereo[2 * i] = float(f.left);
			stereo[2 * i + 1] = float(f.right);
		}
		next_ += n;
		return n;
	}

	void rewind() override { next_ = 0; }

private:
	std::string title_ = "Built-in demo";
	int64_t next_ = 0;
};

} // namespace

std::unique_ptr<Source> make_demo_source()
{
	return std::make_unique<DemoSource>();
}

} // namespace qvl

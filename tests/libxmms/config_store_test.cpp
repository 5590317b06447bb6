// SPDX-License-Identifier: GPL-2.0-or-later
// The configuration store: lines it does not own go back out exactly as
// they came in, numbers are read strictly and written in the C locale, and
// a save never leaves the user's file half written.
#include <gtest/gtest.h>
#include <xmms/configfile.h>

#include "support.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Cfg = std::unique_ptr<ConfigFile, decltype(&xmms_cfg_free)>;

// Ties the handle to xmms_cfg_free. A failed open gives an empty Cfg that tests false, and since
// the deleter is not run on a null pointer, callers can simply drop it.
Cfg open_cfg(const std::string &path)
{
	return Cfg(xmms_cfg_open_file(path.c_str()), &xmms_cfg_free);
}

using qvltest::dir_entries;
using qvltest::fixture;
using qvltest::mode_of;
using qvltest::xmms_dir;

// Writes `text` to a file, opens it, applies `edit`, saves it to a second
// file and gives back what was saved.
template <typename Edit>
std::string edited(const std::string &text, Edit edit)
{
	// Input and output are two paths on purpose. A save to the path that was opened merges with
	// what is on disk, while a save elsewhere writes only what the configuration itself holds.
	std::string dir = xmms_dir();
	qvltest::write_file(dir + "/in", text);
	Cfg cfg = open_cfg(dir + "/in");
	// Failures come back as text because gtest's ASSERT macros need a function returning void. The
	// bracketed words match no expected file, so the caller's comparison fails and prints the
	// reason.
	if (!cfg)
		return "<cannot open>";
	edit(cfg.get());
	if (!xmms_cfg_write_file(cfg.get(), (dir + "/out").c_str()))
		return "<cannot write>";
	return qvltest::read_file(dir + "/out");
}

// The order of the calls matters: keys new to a section are appended in the order they are
// written, and the expected texts below rely on it.
void write_ours(ConfigFile *cfg, float r, float g, float b, int sub)
{
	xmms_cfg_write_float(cfg, "Quorvale", "terrain_clr_0", r);
	xmms_cfg_write_float(cfg, "Quorvale", "terrain_clr_1", g);
	xmms_cfg_write_float(cfg, "Quorvale", "terrain_clr_2", b);
	xmms_cfg_write_int(cfg, "Quorvale", "subdivision", sub);
}

// --- The real player files -------------------------------------------------

class RealFile : public testing::TestWithParam<const char *> {};

TEST_P(RealFile, OpenedAndSavedUnchangedIsIdentical)
{
	std::string original = fixture(GetParam());
	// An empty original would make the comparison below hold trivially, empty against empty.
	ASSERT_FALSE(original.empty());
	EXPECT_EQ(edited(original, [](ConfigFile *) {}), original);
}

TEST_P(RealFile, AddingOurSectionKeepsEveryOtherLine)
{
	std::string original = fixture(GetParam());
	std::string saved = edited(original, [](ConfigFile *c) { write_ours(c, 0.65f, 0.46f, 0.14f, 1); });
	// Must stop the test when the saved text is shorter, since substr throws if its start lies
	// past the end.
	ASSERT_GE(saved.size(), original.size());
	EXPECT_EQ(saved.substr(0, original.size()), original) << "the file's own text must come first, unchanged";
	// Only filled lines are compared here. The blank lines that set off a new section are pinned
	// down exactly in the line cases further on.
	std::vector<std::string> added = qvltest::filled_lines(saved.substr(original.size()));
	std::vector<std::string> want = {"[Quorvale]", "terrain_clr_0=0.65", "terrain_clr_1=0.46", "terrain_clr_2=0.14",
	                                 "subdivision=1"};
	EXPECT_EQ(added, want);
}

// Our section already in the middle of the file: a save edits its four
// lines in place and touches nothing else.
TEST_P(RealFile, ReplacingOurKeysEditsOnlyTheirLines)
{
	std::string original = fixture(GetParam());
	// The match needs a newline before the bracket, so a header on the very first line is passed
	// over and a later one is found.
	size_t second = original.find("\n[", 1);
	ASSERT_NE(second, std::string::npos);
	// Cuts just after the newline that ends the preceding line, then puts in our section and one
	// blank line. The text on both sides of the cut is the original's, so a comparison of the
	// whole file also covers every line that is not ours.
	auto with = [&](const std::string &body) {
		return original.substr(0, second + 1) + "[Quorvale]\n" + body + "\n" + original.substr(second + 1);
	};
	// The keys stand in another order than write_ours writes them, and one has blanks around its
	// equals sign. The expected text keeps the order of the file, while the rewritten line loses
	// its blanks.
	std::string before = with("terrain_clr_0=0.1\nterrain_clr_1 = 0.2\nsubdivision=3\nterrain_clr_2=0.3\n");
	std::string after = with("terrain_clr_0=-3.5\nterrain_clr_1=7.25\nsubdivision=99\nterrain_clr_2=0\n");
	EXPECT_EQ(edited(before, [](ConfigFile *c) { write_ours(c, -3.5f, 7.25f, 0.0f, 99); }), after);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealFile, testing::Values("player-alsa.conf", "player-coverviewer.conf"),
                         [](const testing::TestParamInfo<const char *> &p) {
	                         // Test names may hold only letters, digits and underscores, so the
	                         // part between the dash and the dot is taken: in "player-alsa.conf"
	                         // they are at 6 and 11, which gives 4 characters from 7, "alsa".
	                         std::string n = p.param;
	                         return n.substr(n.find('-') + 1, n.find('.') - n.find('-') - 1);
                         });

TEST(RealFileValues, FloatsAndStringsAsThePlayerWroteThem)
{
	std::string dir = xmms_dir();
	qvltest::write_file(dir + "/a", fixture("player-alsa.conf"));
	qvltest::write_file(dir + "/c", fixture("player-coverviewer.conf"));
	Cfg alsa = open_cfg(dir + "/a"), cover = open_cfg(dir + "/c");
	ASSERT_TRUE(alsa && cover);
	// Whatever float the player stored reads back as that float.
	std::string text = fixture("player-alsa.conf");
	// The key and section are worked out from the text by walking back from the value, so the test
	// need not know where in the fixture the number is stored.
	size_t at = text.find("-1.11022e-15");
	ASSERT_NE(at, std::string::npos);
	// One past the newline before the value is the start of its line; the key runs from there to
	// the equals sign.
	size_t start = text.rfind('\n', at) + 1;
	std::string key = text.substr(start, text.find('=', start) - start);
	// The nearest header above the value names its section. The 2 skips the newline and the
	// opening bracket.
	size_t header = text.rfind("\n[", at) + 2;
	std::string section = text.substr(header, text.find(']', header) - header);
	float f = 0;
	EXPECT_TRUE(xmms_cfg_read_float(alsa.get(), section.c_str(), key.c_str(), &f)) << section << "/" << key;
	// Exact equality is meant: reading the text must give the same float as the compiler makes of
	// the same digits.
	EXPECT_EQ(f, -1.11022e-15f);

	// A string that was read belongs to the caller, who frees it with g_free before the pointer is
	// used for the next read.
	gchar *s = nullptr;
	ASSERT_TRUE(xmms_cfg_read_string(cover.get(), "xmms", "filesel_path", &s));
	EXPECT_STREQ(s, "/Users/John/Music/Conor Oberst/Conor Oberst - Upside Down Mountain [mp3-320-2014]/");
	g_free(s);
	ASSERT_TRUE(xmms_cfg_read_string(cover.get(), "CoverViewer", "LyricsWebsearchCmd", &s));
	// The value has an equals sign and quotes of its own. Only the first equals sign on the line
	// parts key from value, and quotes are kept as plain characters.
	EXPECT_STREQ(s, "kfmclient exec \"http://google.com/search?q=%a %t lyrics OR text\"");
	g_free(s);
	gboolean b = FALSE;
	// The percent sign in the key is looked up literally, with no decoding.
	EXPECT_TRUE(xmms_cfg_read_boolean(cover.get(), "xmms", "convert_%20", &b));
	EXPECT_TRUE(b);
	gint i = 0;
	EXPECT_TRUE(xmms_cfg_read_int(cover.get(), "CoverViewer", "SearchOrder", &i));
	EXPECT_EQ(i, 5124);
	// A key name is matched as written: the player's keys are mixed case.
	EXPECT_FALSE(xmms_cfg_read_int(cover.get(), "CoverViewer", "searchorder", &i));
}

// --- Lines the reader does not understand ----------------------------------

struct LineCase {
	// Used as the test's name too, so it may hold only letters and digits.
	const char *name;
	const char *input;
	const char *section, *key, *value; // one string written
	const char *before;                // what the key read before the write; nullptr: absent
	const char *expected;              // the saved file
};

class OddLines : public testing::TestWithParam<LineCase> {};

TEST_P(OddLines, KeptAsTheyWere)
{
	const LineCase &c = GetParam();
	SCOPED_TRACE(std::string("input: \"") + c.input + "\"");
	// Without an edit the output must equal the input byte for byte, a missing final newline and
	// mixed line ends included.
	EXPECT_EQ(edited(c.input, [](ConfigFile *) {}), c.input) << "opened and saved unchanged";

	std::string dir = xmms_dir();
	qvltest::write_file(dir + "/in", c.input);
	Cfg cfg = open_cfg(dir + "/in");
	ASSERT_TRUE(cfg);
	gchar *s = nullptr;
	// The lookup is checked before any write, as it shows whether the write below replaces a line
	// or adds one.
	gboolean found = xmms_cfg_read_string(cfg.get(), c.section, c.key, &s);
	if (c.before) {
		EXPECT_TRUE(found);
		EXPECT_STREQ(found ? s : "", c.before);
	} else {
		// The pointer is still null when nothing was found, and a null char pointer must not be
		// streamed, hence the inner choice.
		EXPECT_FALSE(found) << "read \"" << (s ? s : "") << "\"";
	}
	g_free(s);

	// Opens the input afresh, so the read above has no part in the result.
	EXPECT_EQ(edited(c.input, [&](ConfigFile *cf) { xmms_cfg_write_string(cf, c.section, c.key, c.value); }),
	          c.expected);
}

// A new key goes after the last key of its section, ahead of trailing comments and blanks, or
// right after the header if there is none. A new section goes last, with a blank line before it
// unless the file has no lines, and one after. A rewritten line keeps its own line end, but an
// added one takes the file's prevailing one: with "\n", "\r\n", "\n" the new line gets "\n". A
// byte order mark is skipped only at the very start; later it makes its line ordinary text.
const LineCase line_cases[] = {
    {"CommentsAndStrayLines", "before any section\n[a]\nx=1\n; x=7\n# x=8\nno equals sign\n=5\n\n[b]\ny=2\n", "a", "x",
     "5", "1", "before any section\n[a]\nx=5\n; x=7\n# x=8\nno equals sign\n=5\n\n[b]\ny=2\n"},
    {"NewKeyAfterTheLastKeyOfItsSection", "[a]\nx=1\n; about b\n\n[b]\ny=2\n", "a", "z", "9", nullptr,
     "[a]\nx=1\nz=9\n; about b\n\n[b]\ny=2\n"},
    {"KeyInACommentIsNotAKey", "[a]\n;z=1\n#z=2\n", "a", "z", "3", nullptr, "[a]\nz=3\n;z=1\n#z=2\n"},
    {"KeyBeforeAnySectionIsNotInOne", "z=1\n[a]\ny=2\n", "a", "z", "3", nullptr, "z=1\n[a]\ny=2\nz=3\n"},
    {"NoFinalNewlineEditInPlace", "[a]\nx=1\n[b]\ny=2", "b", "y", "3", "2", "[a]\nx=1\n[b]\ny=3"},
    {"NoFinalNewlineEditElsewhere", "[a]\nx=1\n[b]\ny=2", "a", "x", "3", "1", "[a]\nx=3\n[b]\ny=2"},
    {"NoFinalNewlineNewKeyAtEnd", "[a]\nx=1", "a", "z", "3", nullptr, "[a]\nx=1\nz=3\n"},
    {"NoFinalNewlineNewSection", "[a]\nx=1", "Quorvale", "z", "3", nullptr, "[a]\nx=1\n\n[Quorvale]\nz=3\n\n"},
    {"BlanksAroundKeyAndValue", "[a]\n  x =  1 2 \t\ny=2\n", "a", "x", "3", "1 2", "[a]\nx=3\ny=2\n"},
    {"SameKeyInAnotherSection", "[b]\nx=1\n[a]\ny=2\n", "a", "x", "3", nullptr, "[b]\nx=1\n[a]\ny=2\nx=3\n"},
    {"SectionNamePrefix", "[Quorvale2]\nz=1\n", "Quorvale", "z", "3", nullptr, "[Quorvale2]\nz=1\n\n[Quorvale]\nz=3\n\n"},
    {"EmptyFile", "", "Quorvale", "z", "3", nullptr, "[Quorvale]\nz=3\n\n"},
    {"WindowsLineEnds", "[a]\r\nx=1\r\ny=2\r\n", "a", "y", "3", "2", "[a]\r\nx=1\r\ny=3\r\n"},
    {"WindowsLineEndsNewKey", "[a]\r\nx=1\r\n[b]\r\n", "a", "z", "3", nullptr, "[a]\r\nx=1\r\nz=3\r\n[b]\r\n"},
    {"WindowsLineEndsNewSection", "[a]\r\nx=1\r\n", "Quorvale", "z", "3", nullptr,
     "[a]\r\nx=1\r\n\r\n[Quorvale]\r\nz=3\r\n\r\n"},
    {"WindowsLineEndsNoFinalNewline", "[a]\r\nx=1\r\ny=2", "a", "z", "3", nullptr, "[a]\r\nx=1\r\ny=2\r\nz=3\r\n"},
    {"MostlyUnixOneWindowsLine", "[a]\nx=1\r\ny=2\n", "a", "z", "3", nullptr, "[a]\nx=1\r\ny=2\nz=3\n"},
    {"MostlyUnixWindowsLineRewritten", "[a]\nx=1\r\ny=2\n", "a", "x", "3", "1", "[a]\nx=3\r\ny=2\n"},
    {"ByteOrderMark", "\xEF\xBB\xBF[Quorvale]\nz=1\n[b]\ny=2\n", "Quorvale", "z", "3", "1",
     "\xEF\xBB\xBF[Quorvale]\nz=3\n[b]\ny=2\n"},
    {"ByteOrderMarkWindowsLineEnds", "\xEF\xBB\xBF[a]\r\nx=1\r\n", "a", "x", "2", "1", "\xEF\xBB\xBF[a]\r\nx=2\r\n"},
    {"ByteOrderMarkAlone", "\xEF\xBB\xBF", "Quorvale", "z", "3", nullptr, "\xEF\xBB\xBF[Quorvale]\nz=3\n\n"},
    {"ByteOrderMarkLaterIsText", "[a]\n\xEF\xBB\xBF[b]\ny=2\n", "b", "y", "3", nullptr,
     "[a]\n\xEF\xBB\xBF[b]\ny=2\n\n[b]\ny=3\n\n"},
};

INSTANTIATE_TEST_SUITE_P(Lines, OddLines, testing::ValuesIn(line_cases),
                         [](const testing::TestParamInfo<LineCase> &p) { return std::string(p.param.name); });

// --- Numbers -------------------------------------------------------------------

// Everything here runs in a German locale, whose decimal separator is a
// comma, so any locale-dependent formatting or parsing shows.
class GermanLocale {
public:
	// The locale belongs to the whole process, so the object must be built before the calls under
	// test and live until they are done.
	GermanLocale()
	{
		// setlocale returns null when the system lacks the locale, and then leaves the current one
		// in place.
		ok_ = setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
		char buf[16];
		// Formats a number to prove that the comma is really in use. With a point still printed,
		// every test here would pass without testing anything.
		std::snprintf(buf, sizeof buf, "%g", 0.5);
		active_ = std::strcmp(buf, "0,5") == 0;
	}
	// Goes back to the plain C locale, not to whichever was set before, so that later tests format
	// with a point.
	~GermanLocale() { setlocale(LC_ALL, "C"); }
	// The locale exists and printf follows it.
	bool active() const { return ok_ && active_; }

private:
	bool ok_ = false, active_ = false;
};

// A macro and not a function, because ASSERT_TRUE returns from the function it stands in: from a
// helper it would end only the helper, and the test would run on.
#define REQUIRE_GERMAN(l)                                                                                          \
	ASSERT_TRUE((l).active()) << "locale de_DE.UTF-8 is missing: localedef -i de_DE -f UTF-8 de_DE.UTF-8"

struct FloatCase {
	float value;
	const char *text; // shortest C-locale text that reads back the same float
};

// The hexadecimal form shows the exact float, since neighbours such as 0.65 and the next one up
// look alike at the stream's usual six digits. The stream is put back to its default form
// afterwards.
std::ostream &operator<<(std::ostream &o, const FloatCase &c)
{
	return o << std::hexfloat << c.value << std::defaultfloat << " -> \"" << c.text << "\"";
}

class FloatText : public testing::TestWithParam<FloatCase> {};

TEST_P(FloatText, ShortestCLocaleTextThatReadsBack)
{
	GermanLocale german;
	REQUIRE_GERMAN(german);
	const FloatCase &c = GetParam();
	// The configuration stays in memory; no file is involved in this round trip.
	Cfg cfg(xmms_cfg_new(), &xmms_cfg_free);
	xmms_cfg_write_float(cfg.get(), "s", "k", c.value);
	gchar *s = nullptr;
	ASSERT_TRUE(xmms_cfg_read_string(cfg.get(), "s", "k", &s));
	std::string text = s;
	g_free(s);
	EXPECT_EQ(text, c.text) << "for " << c;
	// A starting value that is not in the table, so a read that stores nothing cannot pass for a
	// good one.
	float back = 12345.0f;
	EXPECT_TRUE(xmms_cfg_read_float(cfg.get(), "s", "k", &back));
	// Compares bytes, since == takes -0.0 and 0.0 for equal and would miss a lost sign.
	EXPECT_EQ(std::memcmp(&back, &c.value, sizeof back), 0)
	    << "wrote \"" << text << "\", read back " << std::hexfloat << back;
}

// Covers both ends of the digit count. Six digits would turn 0.65000004 back into 0.65, so eight
// are needed there, while the smallest denormal, about 1.4e-45, needs only one: 1e-45 is nearer to
// it than to zero. The two zeros must stay apart as "0" and "-0".
const FloatCase float_cases[] = {
    {0.65f, "0.65"},
    {0.46f, "0.46"},
    {0.14f, "0.14"},
    {0.0f, "0"},
    {-0.0f, "-0"},
    {1.0f, "1"},
    {-3.5f, "-3.5"},
    {7.25f, "7.25"},
    {0.1f, "0.1"},
    {1.0f / 3.0f, "0.33333334"},
    {0.65f + 0x1p-24f, "0.65000004"}, // the next float after 0.65 needs every digit
    {16777216.0f, "16777216"},
    {1e-10f, "1e-10"},
    {-1.11022e-15f, "-1.11022e-15"},
    {std::numeric_limits<float>::max(), "3.4028235e+38"},
    {std::numeric_limits<float>::min(), "1.1754944e-38"},
    {std::numeric_limits<float>::denorm_min(), "1e-45"},
};

INSTANTIATE_TEST_SUITE_P(Values, FloatText, testing::ValuesIn(float_cases));

// FloatText looks only at the value in memory; this follows it through a save into the file's
// text.
TEST(Locale, GermanLocaleStillWritesAPoint)
{
	GermanLocale german;
	REQUIRE_GERMAN(german);
	std::string saved = edited("[a]\nx=1\n", [](ConfigFile *c) { xmms_cfg_write_float(c, "Quorvale", "terrain_clr_0", 0.65f); });
	EXPECT_EQ(saved, "[a]\nx=1\n\n[Quorvale]\nterrain_clr_0=0.65\n\n");
	EXPECT_EQ(saved.find(','), std::string::npos);
}

// The same text is read once as a float and once as an int, and each reading has its own answer:
// "1.5" is a good float but no int.
struct NumberCase {
	const char *text;
	std::optional<float> as_float; // nullopt: treated as absent
	std::optional<int> as_int;
};

// Says "absent" for an empty optional, so a failure message shows which of the two readings was
// expected to fail.
std::ostream &operator<<(std::ostream &o, const NumberCase &c)
{
	o << "\"" << c.text << "\": float ";
	c.as_float ? o << *c.as_float : o << "absent";
	o << ", int ";
	c.as_int ? o << *c.as_int : o << "absent";
	return o;
}

class NumberReading : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberReading, MalformedOrNonFiniteIsAbsent)
{
	GermanLocale german;
	REQUIRE_GERMAN(german);
	const NumberCase &c = GetParam();
	std::string dir = xmms_dir();
	// The text goes in raw between the equals sign and the newline, blanks included, so the
	// reader's own trimming is tested as well.
	qvltest::write_file(dir + "/config", std::string("[s]\nk=") + c.text + "\n");
	Cfg cfg = open_cfg(dir + "/config");
	ASSERT_TRUE(cfg);

	// A failed read must leave the caller's variable alone. The starting value appears in no case,
	// and value_or turns both outcomes into one comparison: for "abc" f must still be -42.5, for
	// "7" it must be 7.
	const float untouched_f = -42.5f;
	float f = untouched_f;
	gboolean got_f = xmms_cfg_read_float(cfg.get(), "s", "k", &f);
	EXPECT_EQ(bool(got_f), c.as_float.has_value()) << c << "; read " << f;
	EXPECT_EQ(f, c.as_float.value_or(untouched_f)) << c;

	const int untouched_i = -4242;
	int i = untouched_i;
	gboolean got_i = xmms_cfg_read_int(cfg.get(), "s", "k", &i);
	EXPECT_EQ(bool(got_i), c.as_int.has_value()) << c << "; read " << i;
	EXPECT_EQ(i, c.as_int.value_or(untouched_i)) << c;
}

// Too large and too small are treated differently: 1e39 passes the largest float, about 3.4e38,
// and is absent, while 1e-50 is below the smallest and reads as 0. For ints the limits are exact,
// 2147483647 read and 2147483648 absent, never clamped. The lowest int is written as -2147483647 -
// 1 because 2147483648 by itself does not fit an int.
const NumberCase number_cases[] = {
    {"abc", std::nullopt, std::nullopt},
    {"", std::nullopt, std::nullopt},
    {"nan", std::nullopt, std::nullopt},
    {"NAN", std::nullopt, std::nullopt},
    {"inf", std::nullopt, std::nullopt},
    {"-infinity", std::nullopt, std::nullopt},
    {"1e999", std::nullopt, std::nullopt},
    {"-1e999", std::nullopt, std::nullopt},
    {"1e39", std::nullopt, std::nullopt}, // a finite double, but no float
    {"0.5x", std::nullopt, std::nullopt},
    {"0,65", std::nullopt, std::nullopt}, // the German way is not the file's
    {"12abc", std::nullopt, std::nullopt},
    {"2147483648", 2147483648.0f, std::nullopt},
    {"-2147483649", -2147483649.0f, std::nullopt},
    {"99999999999999999999", 1e20f, std::nullopt},
    {"1.5", 1.5f, std::nullopt},
    {"0.65", 0.65f, std::nullopt},
    {"-3.5", -3.5f, std::nullopt},
    {"1e-50", 0.0f, std::nullopt},
    {"7", 7.0f, 7},
    {"-5", -5.0f, -5},
    {"  99 ", 99.0f, 99},
    {"2147483647", 2147483647.0f, 2147483647},
    {"-2147483648", -2147483648.0f, -2147483647 - 1},
};

INSTANTIATE_TEST_SUITE_P(Values, NumberReading, testing::ValuesIn(number_cases));

TEST(Numbers, AbsentSectionOrKeyLeavesTheValue)
{
	std::string dir = xmms_dir();
	qvltest::write_file(dir + "/config", "[s]\nk=1\n");
	Cfg cfg = open_cfg(dir + "/config");
	ASSERT_TRUE(cfg);
	// Callers can put their defaults in the variables first and read over them; a failed read
	// keeps the default.
	float f = 0.25f;
	int i = 3;
	EXPECT_FALSE(xmms_cfg_read_float(cfg.get(), "t", "k", &f));
	// Differs from the stored key only in case, which is enough for it to be absent.
	EXPECT_FALSE(xmms_cfg_read_float(cfg.get(), "s", "K", &f));
	EXPECT_FALSE(xmms_cfg_read_int(cfg.get(), "s", "j", &i));
	EXPECT_EQ(f, 0.25f);
	EXPECT_EQ(i, 3);
	// The counter-check: the file was read, so the failures above come from the names and not from
	// an empty configuration.
	EXPECT_TRUE(xmms_cfg_read_int(cfg.get(), "s", "k", &i));
	EXPECT_EQ(i, 1);
}

TEST(Numbers, IntsWrittenAndReplaced)
{
	// The key k is written twice with another key in between. The last value wins and the line
	// keeps its place before j, with no second k line.
	std::string saved = edited("[s]\nk=1\n", [](ConfigFile *c) {
		xmms_cfg_write_int(c, "s", "k", -2147483647 - 1);
		xmms_cfg_write_int(c, "s", "j", 2147483647);
		xmms_cfg_write_int(c, "s", "k", -5);
	});
	EXPECT_EQ(saved, "[s]\nk=-5\nj=2147483647\n");
}

// --- Strings and booleans --------------------------------------------------

TEST(StringsAndBooleans, WrittenAndReadBack)
{
	std::string dir = xmms_dir();
	Cfg cfg(xmms_cfg_new(), &xmms_cfg_free);
	// Full of characters that mean something elsewhere in the format: equals sign, brackets,
	// comment signs, quotes. Inside a value they are neither escaped nor cut off.
	const char *value = "a=b [c] %d ; e # f \"g\"";
	xmms_cfg_write_string(cfg.get(), "s", "path", value);
	xmms_cfg_write_string(cfg.get(), "s", "empty", "");
	xmms_cfg_write_boolean(cfg.get(), "s", "on", TRUE);
	xmms_cfg_write_boolean(cfg.get(), "s", "off", FALSE);
	ASSERT_TRUE(xmms_cfg_write_file(cfg.get(), (dir + "/config").c_str()));
	// Pins the written form: an empty value still gets its line, booleans are in capitals, and the
	// first section of a new file has a blank line after it but none before.
	EXPECT_EQ(qvltest::read_file(dir + "/config"),
	          std::string("[s]\npath=") + value + "\nempty=\non=TRUE\noff=FALSE\n\n");

	Cfg back = open_cfg(dir + "/config");
	ASSERT_TRUE(back);
	gchar *s = nullptr;
	ASSERT_TRUE(xmms_cfg_read_string(back.get(), "s", "path", &s));
	EXPECT_STREQ(s, value);
	g_free(s);
	// Cleared so that the next read cannot be judged by the pointer just freed; for the missing
	// key it must still be null afterwards.
	s = nullptr;
	ASSERT_TRUE(xmms_cfg_read_string(back.get(), "s", "empty", &s));
	EXPECT_STREQ(s, "");
	g_free(s);
	s = nullptr;
	EXPECT_FALSE(xmms_cfg_read_string(back.get(), "s", "missing", &s));
	EXPECT_EQ(s, nullptr);

	// Each starts as the opposite of what is stored, so a read that reports success without
	// storing is caught.
	gboolean on = FALSE, off = TRUE;
	EXPECT_TRUE(xmms_cfg_read_boolean(back.get(), "s", "on", &on));
	EXPECT_TRUE(xmms_cfg_read_boolean(back.get(), "s", "off", &off));
	EXPECT_TRUE(on);
	EXPECT_FALSE(off);
}

TEST(StringsAndBooleans, BooleanSpellings)
{
	std::string dir = xmms_dir();
	// Only the words true and false count, in either case. "yes", "1", an empty value and a word
	// with something after it are refused, and g is not in the file at all.
	qvltest::write_file(dir + "/config", "[s]\na=true\nb=False\nc=yes\nd=1\ne=\nf=TRUEx\n");
	Cfg cfg = open_cfg(dir + "/config");
	ASSERT_TRUE(cfg);
	// 7 is neither TRUE nor FALSE, so an untouched variable can be told from a stored answer.
	gboolean v = 7;
	EXPECT_TRUE(xmms_cfg_read_boolean(cfg.get(), "s", "a", &v));
	EXPECT_EQ(v, TRUE);
	EXPECT_TRUE(xmms_cfg_read_boolean(cfg.get(), "s", "b", &v));
	EXPECT_EQ(v, FALSE);
	for (const char *key : {"c", "d", "e", "f", "g"}) {
		v = 7;
		EXPECT_FALSE(xmms_cfg_read_boolean(cfg.get(), "s", key, &v)) << key;
		EXPECT_EQ(v, 7) << key;
	}
}

// --- Another writer between the open and the save --------------------------

struct MergeCase {
	const char *name;
	const char *before;  // the file when the configuration is opened; null: made new
	const char *between; // what another program leaves in it before the save; null: removed
	const char *saved;   // the file after our one write and the save
};

std::ostream &operator<<(std::ostream &o, const MergeCase &c)
{
	return o << c.name;
}

class OtherWriter : public testing::TestWithParam<MergeCase> {};

// The save writes our key again onto the file as it is then, so whatever
// the other program did stays, but for our own key.
TEST_P(OtherWriter, ItsChangeStaysAndOursIsAdded)
{
	// The order is the point of the test: open, write our key in memory, let the other program
	// change the file, then save to the same path.
	const MergeCase &c = GetParam();
	const std::string path = xmms_dir() + "/config";
	Cfg cfg(nullptr, &xmms_cfg_free);
	if (c.before) {
		qvltest::write_file(path, c.before);
		cfg = open_cfg(path);
	} else {
		// This configuration was never read from the path, yet its save must still keep what
		// another program has put there.
		cfg = Cfg(xmms_cfg_new(), &xmms_cfg_free);
	}
	ASSERT_TRUE(cfg);
	xmms_cfg_write_string(cfg.get(), "Quorvale", "z", "3");
	if (c.between)
		qvltest::write_file(path, c.between);
	else
		unlink(path.c_str());
	ASSERT_TRUE(xmms_cfg_write_file(cfg.get(), path.c_str()));
	EXPECT_EQ(qvltest::read_file(path), c.saved) << c;
	gchar *value = nullptr;
	// The merge must not lose our key from the configuration in memory, which may be read and
	// saved again.
	EXPECT_TRUE(xmms_cfg_read_string(cfg.get(), "Quorvale", "z", &value));
	g_free(value);
}

// Only the written key is carried over, not the whole text as it was opened. In "FileRemoved" the
// section [a] therefore does not come back, and in "OurSectionChangedBesideOurKey" the other
// program's z=2 gives way to 3 while its w=5 stays. Line ends follow the file as found at the
// save.
const MergeCase merge_cases[] = {
    {"AnotherSectionAdded", "[a]\nx=1\n", "[a]\nx=2\n[b]\ny=2\n", "[a]\nx=2\n[b]\ny=2\n\n[Quorvale]\nz=3\n\n"},
    {"OurSectionChangedBesideOurKey", "[Quorvale]\nz=1\n", "[Quorvale]\nz=2\nw=5\n", "[Quorvale]\nz=3\nw=5\n"},
    {"FileRemoved", "[a]\nx=1\n", nullptr, "[Quorvale]\nz=3\n\n"},
    {"RewrittenWithWindowsLineEnds", "[a]\nx=1\n", "[a]\r\nx=1\r\n", "[a]\r\nx=1\r\n\r\n[Quorvale]\r\nz=3\r\n\r\n"},
    {"NewConfigurationOntoAFileMadeMeanwhile", nullptr, "[a]\nx=1\n", "[a]\nx=1\n\n[Quorvale]\nz=3\n\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, OtherWriter, testing::ValuesIn(merge_cases),
                         [](const testing::TestParamInfo<MergeCase> &p) { return std::string(p.param.name); });

// Saved to another file than it was opened from, a configuration is a copy:
// what is at the other path is replaced, not merged into.
TEST(SaveElsewhere, IsACopy)
{
	const std::string dir = xmms_dir();
	qvltest::write_file(dir + "/config", "[a]\nx=1\n");
	qvltest::write_file(dir + "/copy", "[b]\ny=2\n");
	Cfg cfg = open_cfg(dir + "/config");
	ASSERT_TRUE(cfg);
	xmms_cfg_write_string(cfg.get(), "a", "x", "5");
	ASSERT_TRUE(xmms_cfg_write_file(cfg.get(), (dir + "/copy").c_str()));
	// The section [b] that stood there is gone; the next line checks that the file opened from is
	// untouched as well.
	EXPECT_EQ(qvltest::read_file(dir + "/copy"), "[a]\nx=5\n");
	EXPECT_EQ(qvltest::read_file(dir + "/config"), "[a]\nx=1\n");
}

// --- Saving ------------------------------------------------------------------

TEST(Save, MissingFileIsNotOpened)
{
	std::string dir = xmms_dir();
	EXPECT_FALSE(open_cfg(dir + "/none"));
	EXPECT_FALSE(open_cfg(dir)) << "a folder is no configuration file";
}

// The old file is replaced by a new one, never rewritten in place: another
// name for the old file still sees its old contents, and nothing is left
// over beside it.
TEST(Save, ReplacesTheFileByRenaming)
{
	std::string dir = xmms_dir();
	std::string path = dir + "/config";
	qvltest::write_file(path, "[a]\nx=1\n");
	// A hard link gives the same file a second name. Rewriting in place would change the text
	// under both names, a rename only under the first.
	ASSERT_EQ(link(path.c_str(), (dir + "/old").c_str()), 0);
	struct stat before;
	ASSERT_EQ(stat(path.c_str(), &before), 0);

	Cfg cfg = open_cfg(path);
	ASSERT_TRUE(cfg);
	xmms_cfg_write_int(cfg.get(), "a", "x", 2);
	EXPECT_TRUE(xmms_cfg_write_file(cfg.get(), path.c_str()));

	struct stat after;
	ASSERT_EQ(stat(path.c_str(), &after), 0);
	// The number proves a new file, as the old one is kept alive by its second name and its inode
	// number cannot be given out again.
	EXPECT_NE(after.st_ino, before.st_ino);
	EXPECT_EQ(qvltest::read_file(path), "[a]\nx=2\n");
	EXPECT_EQ(qvltest::read_file(dir + "/old"), "[a]\nx=1\n");
	EXPECT_EQ(dir_entries(dir), (std::vector<std::string>{"config", "old"}));
}

TEST(Save, FailureReportedAndNothingWritten)
{
	std::string dir = xmms_dir();
	Cfg cfg(xmms_cfg_new(), &xmms_cfg_free);
	xmms_cfg_write_int(cfg.get(), "a", "x", 2);
	EXPECT_FALSE(xmms_cfg_write_file(cfg.get(), (dir + "/no/such/folder/config").c_str()));
	// Neither the missing folders nor a temporary file may be left behind by the failed save.
	EXPECT_TRUE(dir_entries(dir).empty());
}

class SaveMode : public testing::TestWithParam<mode_t> {};

// Under the usual umask 022 too, which must not narrow a mode the user chose.
TEST_P(SaveMode, OldPermissionsKept)
{
	std::string dir = xmms_dir();
	std::string path = dir + "/config";
	qvltest::write_file(path, "[a]\nx=1\n");
	// Set with chmod because the mode given when a file is created is cut by the umask, and
	// chmod's is not.
	ASSERT_EQ(chmod(path.c_str(), GetParam()), 0);
	// With 022 a newly created file loses write permission for group and others, so 0664 would
	// come out as 0644 if the save did not set the mode itself.
	mode_t old_mask = umask(022);
	Cfg cfg = open_cfg(path);
	ASSERT_TRUE(cfg);
	xmms_cfg_write_int(cfg.get(), "a", "x", 2);
	gboolean ok = xmms_cfg_write_file(cfg.get(), path.c_str());
	// The umask belongs to the whole process, so it is put back before the checks.
	umask(old_mask);
	EXPECT_TRUE(ok);
	EXPECT_EQ(qvltest::read_file(path), "[a]\nx=2\n");
	EXPECT_EQ(mode_of(path), GetParam()) << std::oct << "was 0" << GetParam() << ", now 0" << mode_of(path);
}

INSTANTIATE_TEST_SUITE_P(Modes, SaveMode, testing::Values(0640, 0600, 0644, 0664, 0700),
                         [](const testing::TestParamInfo<mode_t> &p) {
	                         char buf[8];
	                         // Octal, as modes are usually written: the tests are named 0640, 0600
	                         // and so on.
	                         std::snprintf(buf, sizeof buf, "0%o", unsigned(p.param));
	                         return std::string(buf);
                         });

TEST(Save, NewFileIsPrivate)
{
	std::string dir = xmms_dir();
	std::string path = dir + "/config";
	// An empty umask takes nothing away, so the 0600 checked below can come only from the save
	// itself.
	mode_t old_mask = umask(0);
	Cfg cfg(xmms_cfg_new(), &xmms_cfg_free);
	xmms_cfg_write_int(cfg.get(), "a", "x", 2);
	gboolean ok = xmms_cfg_write_file(cfg.get(), path.c_str());
	umask(old_mask);
	EXPECT_TRUE(ok);
	EXPECT_EQ(qvltest::read_file(path), "[a]\nx=2\n\n");
	EXPECT_EQ(mode_of(path), 0600u) << std::oct << "0" << mode_of(path);
}

// The link stays a link (with its relative target as written) and the file
// it points to gets the new text and keeps its mode.
TEST(Save, FollowsASymlink)
{
	std::string dir = xmms_dir();
	ASSERT_EQ(mkdir((dir + "/dotfiles").c_str(), 0700), 0);
	std::string target = dir + "/dotfiles/xmms-config";
	std::string link_path = dir + "/config";
	qvltest::write_file(target, "[a]\nx=1\n");
	ASSERT_EQ(chmod(target.c_str(), 0640), 0);
	// A relative target is resolved from the link's own folder, not from the working directory, so
	// the save has to follow it that way.
	ASSERT_EQ(symlink("dotfiles/xmms-config", link_path.c_str()), 0);

	Cfg cfg = open_cfg(link_path);
	ASSERT_TRUE(cfg);
	xmms_cfg_write_int(cfg.get(), "a", "x", 2);
	EXPECT_TRUE(xmms_cfg_write_file(cfg.get(), link_path.c_str()));

	struct stat st;
	// lstat looks at the link itself; stat would follow it and report the file behind it.
	ASSERT_EQ(lstat(link_path.c_str(), &st), 0);
	EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
	char buf[256] = {};
	// readlink writes no terminating zero. The cleared buffer and the size one short of it supply
	// one.
	ASSERT_GT(readlink(link_path.c_str(), buf, sizeof buf - 1), 0);
	EXPECT_STREQ(buf, "dotfiles/xmms-config");
	EXPECT_EQ(qvltest::read_file(target), "[a]\nx=2\n");
	EXPECT_EQ(mode_of(target), 0640u);
	// The new file takes its place in the target's folder, so that is where a leftover temporary
	// file would show.
	std::vector<std::string> names = dir_entries(dir + "/dotfiles");
	EXPECT_EQ(names, std::vector<std::string>{"xmms-config"});
}


// --- Why a file is not read or not saved --------------------------------------

// What ~/.xmms/config is, and what errno says after the open and after a
// save that sets one key: 0 where the call succeeds.
struct WhyCase {
	const char *name;
	// Puts the path into the state under test and returns whether that worked, so a failed setup
	// stops the test before any errno is judged.
	std::function<bool(const std::string &dir)> make;
	int open_error, save_error;
};

std::ostream &operator<<(std::ostream &o, const WhyCase &c)
{
	return o << c.name << ": open " << (c.open_error ? std::strerror(c.open_error) : "succeeds") << ", save "
	         << (c.save_error ? std::strerror(c.save_error) : "succeeds");
}

class Why : public testing::TestWithParam<WhyCase> {};

TEST_P(Why, ErrnoSaysIt)
{
	const WhyCase &c = GetParam();
	const std::string dir = xmms_dir(), path = dir + "/config";
	ASSERT_TRUE(c.make(dir)) << c;
	// A successful call need not reset errno, so it is cleared here and again before the save, and
	// read only after a failure. Otherwise an older error could be taken for this one.
	errno = 0;
	Cfg opened = open_cfg(path);
	int open_error = opened ? 0 : errno;
	EXPECT_EQ(open_error, c.open_error) << c << "; the open said " << std::strerror(open_error);
	// When the open failed, the save starts from a new configuration. It is then the state of the
	// path, and not the configuration, that decides whether the save can work.
	Cfg cfg(opened ? std::move(opened) : Cfg(xmms_cfg_new(), &xmms_cfg_free));
	xmms_cfg_write_string(cfg.get(), "Quorvale", "k", "v");
	errno = 0;
	int save_error = xmms_cfg_write_file(cfg.get(), path.c_str()) ? 0 : errno;
	EXPECT_EQ(save_error, c.save_error) << c << "; the save said " << std::strerror(save_error);
}

// A file the size of the bound, whose one more key passes it.
bool at_the_bound(const std::string &path)
{
	// The first two lines and the comment sign are 9 characters. Filling up with 16777216 - 9 - 1
	// letters and a newline gives 16777216 bytes, exactly 16 MiB. The filler is a comment, so it
	// is kept but never parsed as a key.
	std::string text = "[a]\nx=1\n#";
	text += std::string((16u << 20) - text.size() - 1, 'x') + "\n";
	qvltest::write_file(path, text);
	return true;
}

// A missing file fails to open but can be saved, whereas a link into a missing folder can do
// neither. Opening a fifo would normally wait for its other end; here it is refused with ENODEV.
// At the bound the open succeeds and only the added key makes the save fail; in the last case
// truncate lengthens the file by one byte, and then even the small new configuration cannot be
// saved over it.
const WhyCase why_cases[] = {
    {"NoFile", [](const std::string &) { return true; }, ENOENT, 0},
    {"File", [](const std::string &d) { qvltest::write_file(d + "/config", "[a]\nx=1\n"); return true; }, 0, 0},
    {"Folder", [](const std::string &d) { return mkdir((d + "/config").c_str(), 0700) == 0; }, EISDIR, EISDIR},
    {"Fifo", [](const std::string &d) { return mkfifo((d + "/config").c_str(), 0600) == 0; }, ENODEV, ENODEV},
    {"LinkToItself", [](const std::string &d) { return symlink("config", (d + "/config").c_str()) == 0; }, ELOOP,
     ELOOP},
    {"DanglingIntoNoFolder", [](const std::string &d) { return symlink("no/config", (d + "/config").c_str()) == 0; },
     ENOENT, ENOENT},
    {"AtTheBound", [](const std::string &d) { return at_the_bound(d + "/config"); }, 0, EFBIG},
    {"OverTheBound",
     [](const std::string &d) { return at_the_bound(d + "/config") && truncate((d + "/config").c_str(), (16 << 20) + 1) == 0; },
     EFBIG, EFBIG},
};

INSTANTIATE_TEST_SUITE_P(Cases, Why, testing::ValuesIn(why_cases),
                         [](const testing::TestParamInfo<WhyCase> &p) { return std::string(p.param.name); });

} // namespace

// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzzes the configuration store with arbitrary file contents. For each
// input it checks that
//  - the file opens (any readable file is a configuration);
//  - saving it unchanged gives back the very same bytes;
//  - every section and key the text seems to name reads the same (as a
//    string, int, float and boolean) after that save as before it;
//  - after the plug-in's four values are written and saved, they read back
//    exactly, and everything else still reads as it did;
//  - a leading byte-order mark is still there, and a file whose lines
//    mostly end in CRLF has no more lines ending in a bare LF than before.
// The candidates are found by a scan of the text that is deliberately
// looser than the store's: the store decides what each of them reads as,
// the target only asks the same questions before and after.
#include <xmms/configfile.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string work_dir;

#define CHECK(cond, what)                                                                                          \
	do {                                                                                                       \
		if (!(cond)) {                                                                                     \
			std::fprintf(stderr, "config_fuzz: %s (%s)\n", what, #cond);                             \
			std::abort();                                                                              \
		}                                                                                                  \
	} while (0)

struct Read {
	bool has_string = false, has_int = false, has_float = false, has_bool = false;
	std::string string;
	int int_value = 0;
	uint32_t float_bits = 0;
	gboolean bool_value = FALSE;

	bool operator==(const Read &o) const
	{
		return has_string == o.has_string && string == o.string && has_int == o.has_int &&
		       int_value == o.int_value && has_float == o.has_float && float_bits == o.float_bits &&
		       has_bool == o.has_bool && bool_value == o.bool_value;
	}
};

struct Key {
	std::string section, key; // as C strings reach the store: up to a NUL
};

Read read(ConfigFile *cfg, const Key &k)
{
	Read r;
	const char *s = k.section.c_str(), *key = k.key.c_str();
	gchar *text = nullptr;
	if ((r.has_string = xmms_cfg_read_string(cfg, s, key, &text))) {
		r.string = text;
		g_free(text);
	}
	r.has_int = xmms_cfg_read_int(cfg, s, key, &r.int_value);
	float f = 0;
	if ((r.has_float = xmms_cfg_read_float(cfg, s, key, &f))) {
		CHECK(std::isfinite(f), "a float read as not finite");
		std::memcpy(&r.float_bits, &f, sizeof f);
	}
	r.has_bool = xmms_cfg_read_boolean(cfg, s, key, &r.bool_value);
	return r;
}

std::string_view strip(std::string_view s)
{
	const char *blanks = " \t\r\n\v\f";
	size_t b = s.find_first_not_of(blanks);
	if (b == std::string_view::npos)
		return {};
	return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

std::string c_string(std::string_view s)
{
	return std::string(s.substr(0, s.find('\0')));
}

// Every "[section]" line starts a section; every line with a '=' names a
// key in the section above it. Each read scans the file, so a long file
// gets an even spread of at most 16 of its keys: more would slow the
// fuzzer to a crawl and find nothing new.
std::vector<Key> candidates(std::string_view text)
{
	std::vector<Key> all;
	std::string section;
	bool in_section = false;
	size_t start = 0;
	while (start <= text.size()) {
		size_t nl = text.find('\n', start);
		std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
		if (!line.empty() && line[0] == '[' && line.find(']') != std::string_view::npos) {
			section = c_string(line.substr(1, line.find(']') - 1));
			in_section = true;
		} else if (in_section && line.find('=') != std::string_view::npos) {
			all.push_back({section, c_string(strip(line.substr(0, line.find('='))))});
		}
		if (nl == std::string_view::npos)
			break;
		start = nl + 1;
	}
	const size_t most = 16;
	if (all.size() <= most)
		return all;
	std::vector<Key> out;
	for (size_t i = 0; i < most; i++)
		out.push_back(all[i * all.size() / most]);
	return out;
}

std::string slurp(const std::string &path)
{
	gchar *text = nullptr;
	gsize len = 0;
	CHECK(g_file_get_contents(path.c_str(), &text, &len, nullptr), "cannot read a saved file back");
	std::string s(text, len);
	g_free(text);
	return s;
}

// Saves to a path where no file is, so that GLib has nothing to flush.
void save(ConfigFile *cfg, const std::string &path)
{
	g_unlink(path.c_str());
	CHECK(xmms_cfg_write_file(cfg, path.c_str()), "a save failed");
}

// Line ends: CRLF, and LF without a CR before it.
void line_ends(std::string_view text, size_t &crlf, size_t &lf)
{
	crlf = lf = 0;
	for (size_t i = 0; i < text.size(); i++)
		if (text[i] == '\n')
			(i > 0 && text[i - 1] == '\r' ? crlf : lf)++;
}

bool has_bom(std::string_view text)
{
	return text.substr(0, 3) == "\xEF\xBB\xBF";
}

const char *const our_keys[] = {"terrain_clr_0", "terrain_clr_1", "terrain_clr_2"};

bool is_ours(const Key &k)
{
	if (k.section != "Quorvale")
		return false;
	for (const char *key : our_keys)
		if (k.key == key)
			return true;
	return k.key == "subdivision";
}

void remove_work_dir()
{
	for (const char *name : {"in", "out", "out2"})
		g_unlink((work_dir + "/" + name).c_str());
	g_rmdir(work_dir.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	gchar *dir = g_dir_make_tmp("qvl-fuzz-XXXXXX", nullptr);
	CHECK(dir, "cannot make a work folder");
	work_dir = dir;
	g_free(dir);
	std::atexit(remove_work_dir);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string in = work_dir + "/in", out = work_dir + "/out", out2 = work_dir + "/out2";
	std::string_view text(reinterpret_cast<const char *>(data), size);
	// Plainly written: GLib's own save would flush the file to disk.
	FILE *f = std::fopen(in.c_str(), "wb");
	CHECK(f && std::fwrite(data, 1, size, f) == size && std::fclose(f) == 0, "cannot write the input");

	ConfigFile *first = xmms_cfg_open_file(in.c_str());
	CHECK(first, "a readable file did not open");
	std::vector<Key> keys = candidates(text);
	for (const char *key : our_keys)
		keys.push_back({"Quorvale", key});
	keys.push_back({"Quorvale", "subdivision"});
	std::vector<Read> before;
	for (const Key &k : keys)
		before.push_back(read(first, k));

	save(first, out);
	xmms_cfg_free(first);
	CHECK(slurp(out) == text, "saving unchanged changed the bytes");

	ConfigFile *second = xmms_cfg_open_file(out.c_str());
	CHECK(second, "a saved file did not open");
	for (size_t i = 0; i < keys.size(); i++)
		CHECK(read(second, keys[i]) == before[i], "a key reads otherwise after a save");

	// The plug-in's save, with values that vary with the input: any finite
	// float must come back bit for bit from its text.
	size_t h = std::hash<std::string_view>{}(text);
	float colour[3];
	for (int c = 0; c < 3; c++) {
		uint32_t bits = static_cast<uint32_t>(h >> (c * 11)) * 2654435761u;
		std::memcpy(&colour[c], &bits, sizeof bits);
		if (!std::isfinite(colour[c]))
			colour[c] = 0.5f;
	}
	int subdivision = static_cast<int>(static_cast<int64_t>(h) >> 32);
	for (int c = 0; c < 3; c++)
		xmms_cfg_write_float(second, "Quorvale", our_keys[c], colour[c]);
	xmms_cfg_write_int(second, "Quorvale", "subdivision", subdivision);
	save(second, out2);
	xmms_cfg_free(second);

	const std::string written = slurp(out2);
	CHECK(has_bom(written) == has_bom(text), "a byte-order mark came or went");
	size_t crlf_in, lf_in, crlf_out, lf_out;
	line_ends(text.substr(has_bom(text) ? 3 : 0), crlf_in, lf_in);
	line_ends(written, crlf_out, lf_out);
	CHECK(crlf_in <= lf_in || lf_out <= lf_in, "a CRLF file got lines ending in a bare LF");

	ConfigFile *third = xmms_cfg_open_file(out2.c_str());
	CHECK(third, "a saved file did not open");
	for (int c = 0; c < 3; c++) {
		float back = 0;
		CHECK(xmms_cfg_read_float(third, "Quorvale", our_keys[c], &back), "a float written is not read back");
		CHECK(std::memcmp(&back, &colour[c], sizeof back) == 0, "a float written reads back as another");
	}
	int sub = 0;
	CHECK(xmms_cfg_read_int(third, "Quorvale", "subdivision", &sub) && sub == subdivision,
	      "the int written is not read back");
	for (size_t i = 0; i < keys.size(); i++)
		if (!is_ours(keys[i]))
			CHECK(read(third, keys[i]) == before[i], "writing our keys changed another key");
	xmms_cfg_free(third);
	return 0;
}

// SPDX-License-Identifier: GPL-2.0-or-later
// The player's configuration file, kept as the list of its lines.
//
// Other programs and the user share this file, so it is never rebuilt from
// a parsed model: every read scans the lines, and a write touches only the
// one line it replaces or adds. Whatever a line holds, it goes back out
// exactly as it came in. A save merges: the writes made on a handle are
// replayed onto the file as it is at that moment, so what another program
// saved since the handle was opened stays.
#include "xmms/configfile.h"

#include "shared_file.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#define API extern "C" __attribute__((visibility("default")))

struct Write {
	std::string section, key, value;
};

struct _ConfigFile {
	std::vector<std::string> lines; // without their '\n'; a CRLF line keeps its '\r'
	bool final_newline = true;      // whether the last line had one
	bool bom = false;               // a UTF-8 byte-order mark came first; not in lines
	bool crlf = false;              // new lines end in "\r\n", as most of the file's do
	std::string source;             // the file it was read from; empty for a new one
	std::vector<Write> writes;      // every write since, in order
};

namespace {

std::string_view strip(std::string_view s)
{
	const char *blanks = " \t\r\n\v\f";
	size_t b = s.find_first_not_of(blanks);
	if (b == std::string_view::npos)
		return {};
	size_t e = s.find_last_not_of(blanks);
	return s.substr(b, e - b + 1);
}

// "[name]" opens a section; text after the ']' is ignored, as the player does.
bool section_name(std::string_view line, std::string_view &name)
{
	if (line.empty() || line[0] != '[')
		return false;
	size_t close = line.find(']');
	if (close == std::string_view::npos)
		return false;
	name = line.substr(1, close - 1);
	return true;
}

bool is_comment(std::string_view line)
{
	std::string_view s = strip(line);
	return !s.empty() && (s[0] == '#' || s[0] == ';');
}

bool key_value(std::string_view line, std::string_view &key, std::string_view &value)
{
	if (is_comment(line))
		return false;
	size_t eq = line.find('=');
	if (eq == std::string_view::npos)
		return false;
	key = strip(line.substr(0, eq));
	value = strip(line.substr(eq + 1));
	return !key.empty();
}

// Index of the first "[section]" line, or -1.
long find_section(const ConfigFile *cfg, std::string_view section)
{
	std::string_view name;
	for (size_t i = 0; i < cfg->lines.size(); i++)
		if (section_name(cfg->lines[i], name) && name == section)
			return static_cast<long>(i);
	return -1;
}

// Index of the key's line in the section starting at `header`, or -1; with
// `last_entry`, the index of the section's last key line (or the header).
long find_key(const ConfigFile *cfg, long header, std::string_view key, long *last_entry)
{
	std::string_view name, k, v;
	long last = header;
	for (size_t i = header + 1; i < cfg->lines.size(); i++) {
		const std::string &line = cfg->lines[i];
		if (section_name(line, name))
			break;
		if (!key_value(line, k, v))
			continue;
		if (k == key)
			return static_cast<long>(i);
		last = static_cast<long>(i);
	}
	if (last_entry)
		*last_entry = last;
	return -1;
}

const char bom[] = "\xEF\xBB\xBF";

void parse(std::string_view all, ConfigFile *cfg)
{
	// The mark is no part of the first line: kept aside, it hides no
	// section header, and goes back out in front of whatever comes first.
	if (all.substr(0, 3) == bom) {
		cfg->bom = true;
		all.remove_prefix(3);
	}
	size_t start = 0, crlf = 0, lf = 0;
	while (start < all.size()) {
		size_t nl = all.find('\n', start);
		if (nl == std::string_view::npos) {
			cfg->lines.emplace_back(all.substr(start));
			cfg->final_newline = false;
			break;
		}
		(nl > start && all[nl - 1] == '\r' ? crlf : lf)++;
		cfg->lines.emplace_back(all.substr(start, nl - start));
		start = nl + 1;
	}
	cfg->crlf = crlf > lf;
}

std::string text_of(const ConfigFile *cfg)
{
	std::string text = cfg->bom ? bom : "";
	for (size_t i = 0; i < cfg->lines.size(); i++) {
		text += cfg->lines[i];
		if (i + 1 < cfg->lines.size() || cfg->final_newline)
			text += '\n';
	}
	return text;
}

bool lookup(ConfigFile *cfg, const gchar *section, const gchar *key, std::string &out)
{
	if (!cfg || !section || !key)
		return false;
	long header = find_section(cfg, section);
	if (header < 0)
		return false;
	long at = find_key(cfg, header, key, nullptr);
	if (at < 0)
		return false;
	std::string_view k, v;
	key_value(cfg->lines[at], k, v);
	out.assign(v);
	return true;
}

// A new line ends as the file's lines mostly do.
std::string new_line(const ConfigFile *cfg, std::string text)
{
	if (cfg->crlf)
		text += '\r';
	return text;
}

// Lines are about to follow the last one: it gets its line end, of the
// file's kind.
void end_last_line(ConfigFile *cfg)
{
	if (!cfg->final_newline && !cfg->lines.empty() && cfg->crlf &&
	    (cfg->lines.back().empty() || cfg->lines.back().back() != '\r'))
		cfg->lines.back() += '\r';
	cfg->final_newline = true;
}

void apply(ConfigFile *cfg, const Write &w)
{
	std::string line = w.key + "=" + w.value;
	long header = find_section(cfg, w.section);
	if (header < 0) {
		// A new section goes at the end, set off by a blank line and
		// closed by one, the way the player lays out its own sections.
		end_last_line(cfg);
		if (!cfg->lines.empty() && !strip(cfg->lines.back()).empty())
			cfg->lines.push_back(new_line(cfg, ""));
		cfg->lines.push_back(new_line(cfg, "[" + w.section + "]"));
		cfg->lines.push_back(new_line(cfg, line));
		cfg->lines.push_back(new_line(cfg, ""));
		return;
	}
	long last;
	long at = find_key(cfg, header, w.key, &last);
	if (at >= 0) {
		// A rewritten line keeps its own line end.
		const std::string &old = cfg->lines[at];
		if (!old.empty() && old.back() == '\r')
			line += '\r';
		cfg->lines[at] = line;
		return;
	}
	if (static_cast<size_t>(last + 1) == cfg->lines.size())
		end_last_line(cfg);
	cfg->lines.insert(cfg->lines.begin() + last + 1, new_line(cfg, line));
}

void store(ConfigFile *cfg, const gchar *section, const gchar *key, std::string_view value)
{
	if (!cfg || !section || !key)
		return;
	cfg->writes.push_back({section, key, std::string(value)});
	apply(cfg, cfg->writes.back());
}

} // namespace

API ConfigFile *xmms_cfg_new(void)
{
	return new ConfigFile;
}

API ConfigFile *xmms_cfg_open_file(const gchar *filename)
{
	std::string text, where;
	if (!shared_file::read(filename, text, where))
		return nullptr;
	ConfigFile *cfg = new ConfigFile;
	parse(text, cfg);
	cfg->source = where;
	return cfg;
}

API gboolean xmms_cfg_write_file(ConfigFile *cfg, const gchar *filename)
{
	if (!cfg || !filename) {
		errno = EINVAL;
		return FALSE;
	}
	ConfigFile merged;
	bool was_merged = false;
	auto compose = [&](const std::string &where, const std::string *now, std::string &out) {
		// Saved to another file than it came from: a copy, as it is.
		was_merged = cfg->source.empty() || where == cfg->source;
		if (!was_merged) {
			out = text_of(cfg);
			return true;
		}
		merged = ConfigFile();
		if (now)
			parse(*now, &merged);
		for (const Write &w : cfg->writes)
			apply(&merged, w);
		out = text_of(&merged);
		return true;
	};
	if (!shared_file::replace(filename, compose))
		return FALSE;
	// The handle now reads what the file holds.
	if (was_merged) {
		cfg->lines = std::move(merged.lines);
		cfg->final_newline = merged.final_newline;
		cfg->bom = merged.bom;
		cfg->crlf = merged.crlf;
	}
	return TRUE;
}

API void xmms_cfg_free(ConfigFile *cfg)
{
	delete cfg;
}

API gboolean xmms_cfg_read_string(ConfigFile *cfg, const gchar *section, const gchar *key, gchar **value)
{
	std::string s;
	if (!value || !lookup(cfg, section, key, s))
		return FALSE;
	*value = g_strndup(s.data(), s.size());
	return TRUE;
}

API gboolean xmms_cfg_read_int(ConfigFile *cfg, const gchar *section, const gchar *key, gint *value)
{
	std::string s;
	if (!value || !lookup(cfg, section, key, s) || s.empty())
		return FALSE;
	gchar *end = nullptr;
	errno = 0;
	gint64 v = g_ascii_strtoll(s.c_str(), &end, 10);
	if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX)
		return FALSE;
	*value = static_cast<gint>(v);
	return TRUE;
}

API gboolean xmms_cfg_read_boolean(ConfigFile *cfg, const gchar *section, const gchar *key, gboolean *value)
{
	std::string s;
	if (!value || !lookup(cfg, section, key, s))
		return FALSE;
	if (g_ascii_strcasecmp(s.c_str(), "TRUE") == 0)
		*value = TRUE;
	else if (g_ascii_strcasecmp(s.c_str(), "FALSE") == 0)
		*value = FALSE;
	else
		return FALSE;
	return TRUE;
}

API gboolean xmms_cfg_read_float(ConfigFile *cfg, const gchar *section, const gchar *key, gfloat *value)
{
	std::string s;
	if (!value || !lookup(cfg, section, key, s) || s.empty())
		return FALSE;
	gchar *end = nullptr;
	double d = g_ascii_strtod(s.c_str(), &end);
	float f = static_cast<float>(d);
	// A value that is not a number, or none that a float can hold, would
	// end up as a NaN or infinite colour: treat it as absent.
	if (*end != '\0' || !std::isfinite(d) || !std::isfinite(f))
		return FALSE;
	*value = f;
	return TRUE;
}

API void xmms_cfg_write_string(ConfigFile *cfg, const gchar *section, const gchar *key, const gchar *value)
{
	store(cfg, section, key, value ? value : "");
}

API void xmms_cfg_write_int(ConfigFile *cfg, const gchar *section, const gchar *key, gint value)
{
	char buf[16];
	auto r = std::to_chars(buf, buf + sizeof buf, value);
	store(cfg, section, key, std::string_view(buf, r.ptr - buf));
}

API void xmms_cfg_write_boolean(ConfigFile *cfg, const gchar *section, const gchar *key, gboolean value)
{
	store(cfg, section, key, value ? "TRUE" : "FALSE");
}

API void xmms_cfg_write_float(ConfigFile *cfg, const gchar *section, const gchar *key, gfloat value)
{
	// to_chars ignores the locale and gives the shortest text that reads
	// back as the same float, so a German locale still writes "0.5", not "0,5".
	char buf[32];
	auto r = std::to_chars(buf, buf + sizeof buf, value);
	store(cfg, section, key, std::string_view(buf, r.ptr - buf));
}

// The player's configuration file, kept as the list of its lines.
//
// Other programs and the user share this file, so it is never rebuilt from
// a parsed model: every read scans the lines, and a write touches only the
// one line it replaces or adds. Whatever a line holds, it goes back out
// exactly as it came in.
#include "xmms/configfile.h"

#include <glib/gstdio.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#define API extern "C" __attribute__((visibility("default")))

struct _ConfigFile {
	std::vector<std::string> lines; // without their '\n'
	bool final_newline = true;      // whether the last line had one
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

void store(ConfigFile *cfg, const gchar *section, const gchar *key, std::string_view value)
{
	if (!cfg || !section || !key)
		return;
	std::string line = std::string(key) + "=" + std::string(value);
	long header = find_section(cfg, section);
	if (header < 0) {
		// A new section goes at the end, set off by a blank line and
		// closed by one, the way the player lays out its own sections.
		if (!cfg->lines.empty() && !strip(cfg->lines.back()).empty())
			cfg->lines.emplace_back();
		cfg->lines.push_back(std::string("[") + section + "]");
		cfg->lines.push_back(line);
		cfg->lines.emplace_back();
		cfg->final_newline = true;
		return;
	}
	long last;
	long at = find_key(cfg, header, key, &last);
	if (at >= 0) {
		cfg->lines[at] = line;
		return;
	}
	cfg->lines.insert(cfg->lines.begin() + last + 1, line);
	if (static_cast<size_t>(last + 2) == cfg->lines.size())
		cfg->final_newline = true;
}

} // namespace

API ConfigFile *xmms_cfg_new(void)
{
	return new ConfigFile;
}

API ConfigFile *xmms_cfg_open_file(const gchar *filename)
{
	gchar *text = nullptr;
	gsize len = 0;
	if (!filename || !g_file_get_contents(filename, &text, &len, nullptr))
		return nullptr;

	ConfigFile *cfg = new ConfigFile;
	std::string_view all(text, len);
	size_t start = 0;
	while (start < all.size()) {
		size_t nl = all.find('\n', start);
		if (nl == std::string_view::npos) {
			cfg->lines.emplace_back(all.substr(start));
			cfg->final_newline = false;
			break;
		}
		cfg->lines.emplace_back(all.substr(start, nl - start));
		start = nl + 1;
	}
	g_free(text);
	return cfg;
}

API gboolean xmms_cfg_write_file(ConfigFile *cfg, const gchar *filename)
{
	if (!cfg || !filename)
		return FALSE;

	std::string text;
	for (size_t i = 0; i < cfg->lines.size(); i++) {
		text += cfg->lines[i];
		if (i + 1 < cfg->lines.size() || cfg->final_newline)
			text += '\n';
	}

	// Replacing a link would cut the user's file loose from wherever it
	// really lives (dotfile repositories link it in), so write the target.
	gchar *target = nullptr;
	if (g_file_test(filename, G_FILE_TEST_IS_SYMLINK)) {
		char *real = realpath(filename, nullptr);
		if (real) {
			target = g_strdup(real);
			free(real);
		}
	}
	const gchar *path = target ? target : filename;

	int mode = 0600;
	GStatBuf st;
	bool existed = g_stat(path, &st) == 0;
	if (existed)
		mode = st.st_mode & 07777;
	// A rename needs only the folder's permission, so it would replace a
	// file the user made read-only to keep it as it is; the player's own
	// library rewrote the file in place and failed there.
	if (existed && faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) {
		g_free(target);
		return FALSE;
	}

	gboolean ok = g_file_set_contents_full(path, text.data(), static_cast<gssize>(text.size()),
	                                       G_FILE_SET_CONTENTS_CONSISTENT, mode, nullptr);
	// The new file was created through the umask, which may have taken
	// bits (say, group write) from the mode the user gave the old one.
	if (ok && existed)
		g_chmod(path, mode);
	g_free(target);
	return ok;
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
	// back as the same float, so a German locale still writes "0.65".
	char buf[32];
	auto r = std::to_chars(buf, buf + sizeof buf, value);
	store(cfg, section, key, std::string_view(buf, r.ptr - buf));
}

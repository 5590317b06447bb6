// SPDX-License-Identifier: GPL-2.0-or-later
// A private PulseAudio, or a private PipeWire with WirePlumber and
// pipewire-pulse, for one test.
#include "sound_server.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <signal.h>

#include <cstring>
#include <unistd.h>

namespace qvltest {

namespace {

std::string program(const char *name)
{
	gchar *path = g_find_program_in_path(name);
	std::string found = path ? path : "";
	g_free(path);
	return found;
}

bool has_pipewire()
{
	for (const char *name : {"pipewire", "wireplumber", "pipewire-pulse", "pw-cli"})
		if (program(name).empty())
			return false;
	return true;
}

// PipeWire's own configuration, in place of the machine's and the user's
// (PIPEWIRE_CONFIG_DIR is the only folder it then reads): the core with
// the drivers that run a graph without a sound card, and nothing that
// looks for one. The graph runs at the tests' rate, as PulseAudio's
// default is: a resampler would spread a sample that is no number over its
// neighbours. Its cycle is never shorter than 1024 frames (23 ms), as the
// packaged configuration has it in a virtual machine: a server of a test's
// own gets no real-time priority, and a capture's small fragments would
// otherwise make the cycle 256 frames, which a loaded machine misses,
// dropping a cycle's sound.
const char pipewire_conf[] = R"(context.properties = {
    core.daemon = true
    core.name = pipewire-0
    link.max-buffers = 16
    default.clock.rate = 44100
    default.clock.allowed-rates = [ 44100 ]
    default.clock.min-quantum = 1024
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-device-factory }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager flags = [ ifexists nofail ] }
]
context.objects = [
    { factory = spa-node-factory
      args = { factory.name = support.node.driver node.name = Dummy-Driver
               node.group = pipewire.dummy priority.driver = 20000 } }
    { factory = spa-node-factory
      args = { factory.name = support.node.driver node.name = Freewheel-Driver
               node.group = pipewire.freewheel node.freewheel = true priority.driver = 19000 } }
]
)";

// What a client (pipewire-pulse, pw-cli) loads.
const char client_modules[] = R"(context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
)";

// WirePlumber 0.4 (Debian 12) is configured in Lua: the packaged default
// access and policy scripts, without the monitors that look for sound
// cards, cameras and Bluetooth, and without the portal's access control,
// which wants a session bus.
const char wireplumber_04_conf[] = R"(context.properties = { wireplumber.script-engine = lua-scripting }
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-session-manager flags = [ ifexists nofail ] }
]
wireplumber.components = [
    { name = libwireplumber-module-lua-scripting, type = module }
    { name = main.lua, type = config/lua }
    { name = policy.lua, type = config/lua }
]
)";

const char wireplumber_04_enable[] = R"(load_module("metadata")
default_access.enable()
device_defaults.enable()
stream_defaults.enable()
)";

// WirePlumber 0.5 (Debian 13): the packaged profile, less the same.
const char wireplumber_05_conf[] = R"(wireplumber.profiles = {
  main = {
    hardware.audio = disabled
    hardware.bluetooth = disabled
    hardware.video-capture = disabled
    support.dbus = disabled
    support.reserve-device = disabled
    support.portal-permissionstore = disabled
    support.logind = disabled
  }
}
)";

} // namespace

SoundServer::Kind SoundServer::machine_kind(std::string &why)
{
	const char *asked = g_getenv("QVL_TEST_SOUND_SERVER");
	bool pulse = !program("pulseaudio").empty(), pw = has_pipewire(), tools = !program("pactl").empty();
	if (!tools) {
		why = "no pactl (pulseaudio-utils)";
		return none;
	}
	if (asked && *asked) {
		if (std::strcmp(asked, "pipewire") == 0 && pw)
			return pipewire;
		if (std::strcmp(asked, "pulseaudio") == 0 && pulse)
			return pulseaudio;
		why = std::string("QVL_TEST_SOUND_SERVER=") + asked + ": no such server here";
		return none;
	}
	if (pulse)
		return pulseaudio;
	if (pw)
		return pipewire;
	why = "neither PulseAudio nor PipeWire (pipewire, wireplumber, pipewire-pulse, pw-cli) is installed";
	return none;
}

SoundServer::SoundServer(const std::string &root) : root_(root)
{
	std::string why;
	kind_ = machine_kind(why);
	for (const char *sub : {"run", "state", "config", "home"})
		g_mkdir_with_parents((root_ + "/" + sub).c_str(), 0700);
	write_file(root_ + "/daemon.conf", "");
	// No client ever starts a server of its own.
	write_file(root_ + "/client.conf", "autospawn = no\n");
	env_ = {
		{"XDG_RUNTIME_DIR", root_ + "/run"},
		{"PULSE_RUNTIME_PATH", root_ + "/run/pulse"},
		{"PULSE_STATE_PATH", root_ + "/state"},
		{"PULSE_CONFIG", root_ + "/daemon.conf"},
		{"PULSE_CLIENTCONFIG", root_ + "/client.conf"},
		{"PULSE_SERVER", "unix:" + socket()},
		{"PULSE_SINK", std::nullopt},
		{"PULSE_SOURCE", std::nullopt},
		{"PIPEWIRE_RUNTIME_DIR", root_ + "/run"},
		{"PIPEWIRE_REMOTE", std::nullopt},
		{"PIPEWIRE_CONFIG_DIR", root_ + "/config/pipewire"},
		{"WIREPLUMBER_CONFIG_DIR", root_ + "/config/wireplumber"},
		{"XDG_STATE_HOME", root_ + "/state"},
	};
	if (kind_ == pipewire)
		write_pipewire_config();
}

SoundServer::~SoundServer()
{
	stop();
}

const char *SoundServer::name() const
{
	return kind_ == pipewire ? "PipeWire" : "PulseAudio";
}

void SoundServer::write_pipewire_config()
{
	std::string pw = root_ + "/config/pipewire", wp = root_ + "/config/wireplumber";
	g_mkdir_with_parents(pw.c_str(), 0700);
	g_mkdir_with_parents(wp.c_str(), 0700);
	write_file(pw + "/pipewire.conf", pipewire_conf);
	write_file(pw + "/client.conf", std::string(client_modules) + "]\n");
	write_file(pw + "/pipewire-pulse.conf", std::string(client_modules) +
	           "    { name = libpipewire-module-protocol-pulse\n"
	           "      args = { server.address = [ \"unix:" + socket() + "\" ] } }\n]\n");
	// WirePlumber's packaged files, beside its program.
	gchar *bin = g_path_get_dirname(program("wireplumber").c_str());
	gchar *share = g_build_filename(bin, "..", "share", "wireplumber", nullptr);
	std::string shared = share;
	g_free(share);
	g_free(bin);
	if (g_file_test((shared + "/main.lua.d").c_str(), G_FILE_TEST_IS_DIR)) {
		write_file(wp + "/wireplumber.conf", wireplumber_04_conf);
		for (const char *part : {"main.lua.d", "policy.lua.d"})
			g_mkdir_with_parents((wp + "/" + part).c_str(), 0700);
		for (const char *script : {"00-functions.lua", "20-default-access.lua", "40-device-defaults.lua",
		                           "40-stream-defaults.lua"})
			symlink((shared + "/main.lua.d/" + script).c_str(), (wp + "/main.lua.d/" + script).c_str());
		write_file(wp + "/main.lua.d/90-enable-all.lua", wireplumber_04_enable);
		GDir *dir = g_dir_open((shared + "/policy.lua.d").c_str(), 0, nullptr);
		while (const char *script = dir ? g_dir_read_name(dir) : nullptr)
			symlink((shared + "/policy.lua.d/" + script).c_str(), (wp + "/policy.lua.d/" + script).c_str());
		if (dir)
			g_dir_close(dir);
	} else {
		symlink((shared + "/wireplumber.conf").c_str(), (wp + "/wireplumber.conf").c_str());
		g_mkdir_with_parents((wp + "/wireplumber.conf.d").c_str(), 0700);
		write_file(wp + "/wireplumber.conf.d/50-private.conf", wireplumber_05_conf);
	}
}

bool SoundServer::pactl(const std::vector<std::string> &args, std::string *out) const
{
	std::vector<std::string> argv = {"pactl"};
	argv.insert(argv.end(), args.begin(), args.end());
	Run run = run_program(argv, env_);
	if (out)
		*out = run.out;
	return run.status == 0;
}

bool SoundServer::load(const std::string &module_and_args)
{
	std::vector<std::string> argv = {"load-module"};
	gchar **words = g_strsplit(module_and_args.c_str(), " ", -1);
	for (gchar **w = words; *w; w++)
		if (**w)
			argv.push_back(*w);
	g_strfreev(words);
	std::string out;
	bool ok = pactl(argv, &out);
	EXPECT_TRUE(ok) << name() << " did not load " << module_and_args << "\n" << log();
	return ok;
}

bool SoundServer::start()
{
	if (kind_ == none) {
		std::string why;
		machine_kind(why);
		ADD_FAILURE() << "no sound server to start: " << why;
		return false;
	}
	// The X display and session bus are kept from it, so it neither starts
	// a bus of its own nor announces itself on the desktop's.
	Env env = env_;
	env.push_back({"DISPLAY", std::nullopt});
	env.push_back({"DBUS_SESSION_BUS_ADDRESS", std::nullopt});
	env.push_back({"HOME", root_ + "/home"});
	env.push_back({"XDG_CONFIG_HOME", root_ + "/home/.config"});
	std::string logs = root_ + "/server.log";
	if (kind_ == pulseaudio) {
		// As root, PulseAudio warns that it is meant for a user but runs.
		pids_.push_back(spawn({program("pulseaudio"), "-n", "--daemonize=no", "--exit-idle-time=-1",
		                       "--disallow-exit", "--use-pid-file=no", "--disable-shm=yes", "--realtime=no",
		                       "--high-priority=no", "--log-target=stderr",
		                       "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket()},
		                      env, logs));
	} else {
		// A socket left by a server that was killed would pass for this
		// one's.
		unlink((root_ + "/run/pipewire-0").c_str());
		pids_.push_back(spawn({program("pipewire")}, env, logs));
		if (!poll_until(20, [&] { return g_file_test((root_ + "/run/pipewire-0").c_str(), G_FILE_TEST_EXISTS); })) {
			ADD_FAILURE() << "PipeWire did not start:\n" << log();
			return false;
		}
		pids_.push_back(spawn({program("wireplumber")}, env, logs));
		pids_.push_back(spawn({program("pipewire-pulse")}, env, logs));
		// The session manager is ready once it has made the metadata that
		// holds the default devices.
		bool managed = poll_until(20, [&] {
			Run run = run_program({"pw-cli", "ls", "Metadata"}, env_);
			return run.out.find("metadata.name = \"default\"") != std::string::npos;
		});
		if (!managed) {
			ADD_FAILURE() << "WirePlumber did not start:\n" << log();
			return false;
		}
	}
	if (!poll_until(20, [&] { return pactl({"info"}); })) {
		ADD_FAILURE() << name() << " did not answer:\n" << log();
		return false;
	}
	return true;
}

void SoundServer::stop()
{
	for (auto it = pids_.rbegin(); it != pids_.rend(); ++it)
		end_child(*it, SIGKILL);
	pids_.clear();
}

std::string SoundServer::log() const
{
	return read_file(root_ + "/server.log");
}

} // namespace qvltest

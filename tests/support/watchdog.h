// SPDX-License-Identifier: GPL-2.0-or-later
// A test that hangs, told where: past its deadline the watchdog prints the
// last step the test noted, what each thread of the process and each child
// process is waiting in, and ends the process with status 1, before the
// test runner's own timeout would end it with nothing said.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace qvltest {

class Watchdog {
public:
	explicit Watchdog(double seconds);
	~Watchdog();
	Watchdog(const Watchdog &) = delete;
	Watchdog &operator=(const Watchdog &) = delete;
	// Noted with the seconds since the start, for the report.
	void step(const std::string &what);

private:
	void watch(double seconds);

	std::mutex lock_;
	std::condition_variable wake_;
	bool ended_ = false;
	std::string step_ = "the start";
	double step_at_ = 0;
	std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
	std::thread thread_;
};

} // namespace qvltest

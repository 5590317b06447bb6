// SPDX-License-Identifier: GPL-2.0-or-later
// The benchmarks' console output, followed by the ratios that make their
// figures mean something across machines: each program hands in, as a
// summary, which of its figures it sets against which baseline of the same
// run. Plain text, since the output goes into files and the docs.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qvlbench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
	// Called once, after the last run has been reported.
	using Summary = std::function<void(const RatioReporter &)>;
	explicit RatioReporter(Summary summary);

	void ReportRuns(const std::vector<Run> &runs) override;
	void Finalize() override;

	// A run's figures by its full name, as the console shows it
	// ("BM_Player/iterations:1"), times in seconds whatever the run's unit;
	// 0 for a run or counter that is not there (filtered out, or a run
	// that stopped with an error before it set the counter).
	double real_seconds(const std::string &run) const;
	double cpu_seconds(const std::string &run) const;
	double counter(const std::string &run, const std::string &name) const;
	// "what / base = r" by real time, when both ran.
	void print_ratio(const std::string &what, const std::string &base) const;

private:
	struct Figures {
		double real_seconds = 0, cpu_seconds = 0;
		std::map<std::string, double> counters;
	};
	const Figures *find(const std::string &run) const;

	std::map<std::string, Figures> runs_;
	Summary summary_;
};

} // namespace qvlbench

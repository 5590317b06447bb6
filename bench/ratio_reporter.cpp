// SPDX-License-Identifier: GPL-2.0-or-later
#include "ratio_reporter.h"

#include <cstdio>
#include <utility>

namespace qvlbench {

// OO_Tabular without OO_Color keeps colour escape codes out of the output.
RatioReporter::RatioReporter(Summary summary) : ConsoleReporter(OO_Tabular), summary_(std::move(summary)) {}

void RatioReporter::ReportRuns(const std::vector<Run> &runs)
{
	ConsoleReporter::ReportRuns(runs);
	for (const Run &r : runs) {
		// Repetitions share a name, so the last one reported overwrites the earlier figures.
		Figures &f = runs_[r.benchmark_name()];
		// The multiplier is units per second: an adjusted time of 250 in milliseconds is divided
		// by 1000 and stored as 0.25, per iteration.
		const double per_second = benchmark::GetTimeUnitMultiplier(r.time_unit);
		f.real_seconds = r.GetAdjustedRealTime() / per_second;
		f.cpu_seconds = r.GetAdjustedCPUTime() / per_second;
		for (const auto &[name, c] : r.counters)
			f.counters[name] = c.value;
	}
}

void RatioReporter::Finalize()
{
	ConsoleReporter::Finalize();
	// Calling an empty std::function would throw, so a reporter without a summary prints just the
	// table.
	if (summary_)
		summary_(*this);
}

const RatioReporter::Figures *RatioReporter::find(const std::string &run) const
{
	// Unlike operator[], this works on a const map and adds no entry for an unknown name.
	auto it = runs_.find(run);
	return it == runs_.end() ? nullptr : &it->second;
}

double RatioReporter::real_seconds(const std::string &run) const
{
	const Figures *f = find(run);
	return f ? f->real_seconds : 0;
}

double RatioReporter::cpu_seconds(const std::string &run) const
{
	const Figures *f = find(run);
	return f ? f->cpu_seconds : 0;
}

double RatioReporter::counter(const std::string &run, const std::string &name) const
{
	const Figures *f = find(run);
	if (!f)
		return 0;
	auto it = f->counters.find(name);
	return it == f->counters.end() ? 0 : it->second;
}

void RatioReporter::print_ratio(const std::string &what, const std::string &base) const
{
	const Figures *w = find(what), *b = find(base);
	// A zero baseline prints nothing instead of dividing by zero; 0.03 s against 0.012 s prints
	// 2.50.
	if (w && b && b->real_seconds > 0)
		std::printf("%s / %s = %.2f\n", what.c_str(), base.c_str(), w->real_seconds / b->real_seconds);
}

} // namespace qvlbench

// taprix_compare OLD NEW: both binaries through the same scripted keys, in a
// fresh practice folder and in one with a learner's state files, compared
// step by step: the 80x25 screen (and the bytes written), the keying log's
// writes as units of the grid, the exit, and every file of the folder at the
// end, byte for byte. Prints every difference; exit status 0 when there is
// none, 1 when there is one, 2 when the comparison itself could not be made.
// scripts/compare-binaries builds and runs it.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "linux/compare/compare_run.h"
#include "linux/compare/compare_script.h"
#include "linux/compare/keying_units.h"

namespace taprix::compare {

namespace {

std::vector<std::string> rows_of(const std::string& screen) {
    std::vector<std::string> rows;
    std::istringstream in(screen);
    for (std::string row; std::getline(in, row);) rows.push_back(row);
    return rows;
}

// Control bytes as \x1b, for a line of the report; a UTF-8 character cut at
// either end is left out.
std::string escaped(std::string_view bytes) {
    const auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    while (!bytes.empty() && continuation(bytes.front())) bytes.remove_prefix(1);
    std::size_t lead = bytes.size();
    while (lead > 0 && continuation(bytes[lead - 1])) --lead;
    if (lead > 0) {
        const auto first = static_cast<unsigned char>(bytes[lead - 1]);
        const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
        if (lead - 1 + length > bytes.size()) bytes = bytes.substr(0, lead - 1);
    }
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            text += hex;
        } else {
            text.push_back(c);
        }
    }
    return text;
}

// The differences of one script, held until it is known whether they stand.
class Report {
public:
    explicit Report(const Script& script) : script_(script) {}

    // `timing_only`: the keying line's writes at other times only, which a
    // busy machine can make.
    void difference(const std::string& where, const std::string& what, bool timing_only = false) {
        // In a second run, a timing difference stands only where the first run had one too.
        if (timing_only && first_timing_ != nullptr && !first_timing_->contains(where)) return;
        lines_.push_back(script_.name + ", " + where + ": " + what);
        if (timing_only) timing_.insert(where);
        else ++firm_;
    }
    // The run before this one, whose timing differences a second run confirms or not.
    void after(const Report& first) { first_timing_ = &first.timing_; }
    int differences() const { return static_cast<int>(lines_.size()); }
    bool all_timing_only() const { return !lines_.empty() && firm_ == 0; }
    void print() const {
        for (const std::string& line : lines_) std::cout << line << "\n";
    }

    std::string step_name(std::size_t index) const {
        return index < script_.steps.size()
                   ? "step " + std::to_string(index + 1) + " (" + script_.steps[index].title + ")"
                   : "step " + std::to_string(index + 1);
    }

private:
    const Script& script_;
    std::vector<std::string> lines_;
    std::set<std::string> timing_;  // where the keying line's timing alone differed
    const std::set<std::string>* first_timing_ = nullptr;
    int firm_ = 0;
};

void compare_steps(const RunRecord& old_run, const RunRecord& new_run, Report& report) {
    const std::size_t steps = std::max(old_run.steps.size(), new_run.steps.size());
    for (std::size_t i = 0; i < steps; ++i) {
        const std::string where = report.step_name(i);
        if (i >= old_run.steps.size() || i >= new_run.steps.size()) {
            report.difference(where, std::string("reached by ") + (i >= old_run.steps.size() ? "NEW" : "OLD") +
                                         " only");
            continue;
        }
        const StepRecord& a = old_run.steps[i];
        const StepRecord& b = new_run.steps[i];
        if (a.reached != b.reached)
            report.difference(where, std::string("its output came from ") + (a.reached ? "OLD" : "NEW") + " only");
        if (a.screen != b.screen) {
            std::ostringstream rows;
            rows << "the screen differs";
            const std::vector<std::string> old_rows = rows_of(a.screen);
            const std::vector<std::string> new_rows = rows_of(b.screen);
            for (std::size_t row = 0; row < std::max(old_rows.size(), new_rows.size()); ++row) {
                const std::string old_row = row < old_rows.size() ? old_rows[row] : "";
                const std::string new_row = row < new_rows.size() ? new_rows[row] : "";
                if (old_row != new_row)
                    rows << "\n  row " << row + 1 << " OLD |" << old_row << "|\n  row " << row + 1 << " NEW |"
                         << new_row << "|";
            }
            report.difference(where, rows.str());
        } else if (a.cursor_row != b.cursor_row || a.cursor_column != b.cursor_column) {
            std::ostringstream text;
            text << "the cursor stands at row " << a.cursor_row << ", column " << a.cursor_column << " in OLD, row "
                 << b.cursor_row << ", column " << b.cursor_column << " in NEW";
            report.difference(where, text.str());
        } else if (a.typescript != b.typescript) {
            std::size_t at = 0;
            while (at < a.typescript.size() && at < b.typescript.size() && a.typescript[at] == b.typescript[at]) ++at;
            const std::size_t from = at > 20 ? at - 20 : 0;
            report.difference(where, "the same screen, other bytes written from byte " + std::to_string(at) +
                                         ":\n  OLD " + escaped(a.typescript.substr(from, 60)) + "\n  NEW " +
                                         escaped(b.typescript.substr(from, 60)));
        }
    }
}

double unit_at(const Script& script, std::size_t step) {
    int16_t speed = script.speed_cpm;
    for (std::size_t i = 0; i <= step && i < script.steps.size(); ++i)
        if (script.steps[i].speed_cpm > 0) speed = script.steps[i].speed_cpm;
    return unit_seconds(script.calibration, speed);
}

struct GridFigures {
    std::size_t stretches = 0;  // between two writes of one stretch of the script
    std::size_t off_grid = 0;   // of them, off the grid by more than a quarter unit
    double worst_ms = 0;
};

// Each run's writes, step by step: the same bytes after the same whole units.
void compare_keying(const Script& script, const RunRecord& old_run, const RunRecord& new_run, Report& report,
                    GridFigures (&figures)[2]) {
    std::vector<std::size_t> steps;
    for (const auto& [step, lines] : old_run.keying) steps.push_back(step);
    for (const auto& [step, lines] : new_run.keying) steps.push_back(step);
    std::sort(steps.begin(), steps.end());
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    for (const std::size_t step : steps) {
        const double unit = unit_at(script, step);
        const auto writes_of = [&](const RunRecord& run) {
            const auto found = run.keying.find(step);
            return in_units(found == run.keying.end() ? std::vector<testing::KeyingLine>{} : found->second, unit);
        };
        const std::vector<UnitWrite> writes[2] = {writes_of(old_run), writes_of(new_run)};
        for (int side = 0; side < 2; ++side) {
            figures[side].stretches += writes[side].empty() ? 0 : writes[side].size() - 1;
            figures[side].off_grid += off_grid_count(writes[side]);
            figures[side].worst_ms = std::max(figures[side].worst_ms, worst_off_grid(writes[side]) * unit * 1000);
        }
        const std::vector<UnitWrite>& a = writes[0];
        const std::vector<UnitWrite>& b = writes[1];
        std::size_t first = 0;
        while (first < a.size() && first < b.size() && same_write(a[first], b[first], first == 0)) ++first;
        if (first == a.size() && first == b.size()) continue;
        // The same writes, only at other times: the keying line is written
        // when the program runs, so a machine that held one back moves its
        // edges, and only a difference that comes again is the binaries'.
        bool timing_only = a.size() == b.size();
        for (std::size_t i = 0; timing_only && i < a.size(); ++i) timing_only = a[i].byte == b[i].byte;
        const std::vector<std::string> old_tokens = units_tokens(a);
        const std::vector<std::string> new_tokens = units_tokens(b);
        std::ostringstream text;
        text << "the keying line differs (" << a.size() << " writes in OLD, " << b.size() << " in NEW; unit "
             << unit * 1000 << " ms)\n  OLD spells |" << spelled(a) << "|\n  NEW spells |" << spelled(b)
             << "|\n  from write " << first + 1 << ":\n  OLD " << units_text(old_tokens, first, first + 8)
             << "\n  NEW " << units_text(new_tokens, first, first + 8);
        if (worst_off_grid(a) > TellableUnits || worst_off_grid(b) > TellableUnits)
            text << "\n  (a stretch marked ? is too far off the grid to be told: the machine held a program back, or "
                    "a fault; run again)";
        report.difference(report.step_name(step), text.str(), timing_only);
    }
    // A few edges moved by late wake-ups are the machine's; a unit of the
    // wrong length moves most of them.
    for (int side = 0; side < 2; ++side) {
        if (figures[side].off_grid * 4 > figures[side].stretches)
            report.difference("the keying line",
                              std::to_string(figures[side].off_grid) + " of " +
                                  std::to_string(figures[side].stretches) + " stretches of " +
                                  (side == 0 ? "OLD" : "NEW") + " lie off the grid",
                              true);
    }
}

void compare_files(const RunRecord& old_run, const RunRecord& new_run, Report& report) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : old_run.files) names.push_back(name);
    for (const auto& [name, bytes] : new_run.files)
        if (!old_run.files.contains(name)) names.push_back(name);
    for (const std::string& name : names) {
        const auto a = old_run.files.find(name);
        const auto b = new_run.files.find(name);
        if (a == old_run.files.end() || b == new_run.files.end()) {
            report.difference("the folder at the end",
                              name + " is there after " + (a == old_run.files.end() ? "NEW" : "OLD") + " only");
        } else if (a->second != b->second) {
            std::size_t at = 0;
            while (at < a->second.size() && at < b->second.size() && a->second[at] == b->second[at]) ++at;
            report.difference("the folder at the end", name + " differs from byte " + std::to_string(at) + " (" +
                                                           std::to_string(a->second.size()) + " bytes in OLD, " +
                                                           std::to_string(b->second.size()) + " in NEW)");
        }
    }
}

std::string exit_text(const RunRecord& run) {
    if (!run.exit) return "did not end";
    if (run.exit->exited) return "exit status " + std::to_string(run.exit->code);
    return "killed by signal " + std::to_string(run.exit->signal);
}

int usage() {
    std::cerr << "usage: taprix_compare [--keep] OLD_BINARY NEW_BINARY\n";
    return 2;
}

}  // namespace

int compare_main(int argc, char** argv) {
    bool keep = false;
    std::vector<std::filesystem::path> binaries;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--keep") keep = true;
        else if (argument.starts_with("-")) return usage();
        else binaries.push_back(std::filesystem::absolute(argument));
    }
    if (binaries.size() != 2) return usage();
    for (const auto& binary : binaries) {
        if (!std::filesystem::is_regular_file(binary) || access(binary.c_str(), X_OK) != 0) {
            std::cerr << "taprix_compare: " << binary.string() << " is no program that can be run\n";
            return 2;
        }
    }
    char pattern[] = "/tmp/taprix-compare-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("taprix_compare: mkdtemp");
        return 2;
    }
    const std::filesystem::path work = pattern;

    const std::vector<Script> scripts = {fresh_folder_script(), state_files_script(), first_start_script()};
    // Runs the scripts of `which` with both binaries, all at once (each run
    // waits mostly on its own sounding), into work/NAME-ROUND/.
    std::vector<RunRecord> runs(scripts.size() * 2);
    const auto run_all = [&](const std::vector<std::size_t>& which, int round) {
        std::vector<std::thread> threads;
        for (const std::size_t s : which)
            for (std::size_t side = 0; side < 2; ++side)
                threads.emplace_back([&, s, side] {
                    const std::string name = std::string(side == 0 ? "old-" : "new-") + std::to_string(s + 1) +
                                             (round > 1 ? "-again" : "");
                    runs[s * 2 + side] = run_script(scripts[s], binaries[side], work / name);
                });
        for (std::thread& thread : threads) thread.join();
    };
    const auto compare = [&](std::size_t s, Report& report, GridFigures (&grid)[2]) {
        const RunRecord& old_run = runs[s * 2];
        const RunRecord& new_run = runs[s * 2 + 1];
        compare_steps(old_run, new_run, report);
        compare_keying(scripts[s], old_run, new_run, report, grid);
        if (exit_text(old_run) != exit_text(new_run))
            report.difference("the end", exit_text(old_run) + " in OLD, " + exit_text(new_run) + " in NEW");
        compare_files(old_run, new_run, report);
    };
    std::vector<std::size_t> all(scripts.size());
    for (std::size_t s = 0; s < scripts.size(); ++s) all[s] = s;
    run_all(all, 1);

    std::cout << "OLD " << binaries[0].string() << "\nNEW " << binaries[1].string() << "\n";
    int differences = 0;
    bool broken = false;
    for (std::size_t s = 0; s < scripts.size(); ++s) {
        auto report = std::make_unique<Report>(scripts[s]);
        GridFigures grid[2];
        compare(s, *report, grid);
        // Differences in the keying line's timing alone may be the machine's:
        // they stand only when a second run has them too.
        if (report->all_timing_only()) {
            std::cout << scripts[s].name << ": " << report->differences()
                      << " differences in the keying line's timing only; both run again to tell the machine's\n";
            run_all({s}, 2);
            const auto first = std::move(report);
            report = std::make_unique<Report>(scripts[s]);
            report->after(*first);
            grid[0] = grid[1] = GridFigures{};
            compare(s, *report, grid);
        }
        const RunRecord& old_run = runs[s * 2];
        for (std::size_t side = 0; side < 2; ++side) {
            const RunRecord& run = runs[s * 2 + side];
            if (!run.problem.empty())
                std::cout << scripts[s].name << ", " << (side == 0 ? "OLD" : "NEW") << ": " << run.problem << "\n";
        }
        // A script that did not go through with OLD is the comparison's fault
        // (or the machine's), not NEW's.
        if (!old_run.problem.empty() && old_run.steps.size() <= 1) broken = true;
        report->print();
        std::printf("%s: %zu of %zu steps, %zu files, %s; keying: %zu stretches, off the grid by more than a "
                    "quarter unit %zu in OLD and %zu in NEW (worst %.1f and %.1f ms): %d %s\n",
                    scripts[s].name.c_str(), old_run.steps.size(), scripts[s].steps.size(), old_run.files.size(),
                    exit_text(old_run).c_str(), grid[0].stretches, grid[0].off_grid, grid[1].off_grid,
                    grid[0].worst_ms, grid[1].worst_ms, report->differences(),
                    report->differences() == 1 ? "difference" : "differences");
        differences += report->differences();
    }
    if (differences == 0 && !broken && !keep) {
        std::filesystem::remove_all(work);
    } else {
        std::cout << "the runs' folders, keying logs and WAVs: " << work.string() << "\n";
    }
    if (broken) return 2;
    std::cout << (differences == 0 ? "no difference\n" : "the binaries differ\n");
    return differences == 0 ? 0 : 1;
}

}  // namespace taprix::compare

int main(int argc, char** argv) { return taprix::compare::compare_main(argc, argv); }

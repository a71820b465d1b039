#include "graph_profile.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <thread>

namespace taprix::bench {

GraphProfile::GraphProfile(const std::string& runtime_folder, const std::filesystem::path& folder)
    : folder_(folder) {
    pid_ = fork();
    if (pid_ != 0) {
        // Until it has attached: it names the nodes as it first sees them.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return;
    }
    setenv("XDG_RUNTIME_DIR", runtime_folder.c_str(), 1);
    unsetenv("PIPEWIRE_REMOTE");
    // It writes its plot scripts into the folder it runs in.
    if (chdir(folder.c_str()) != 0) _exit(127);
    if (freopen("profiler.out", "w", stdout) == nullptr) _exit(127);
    execlp("pw-profiler", "pw-profiler", "-o", "profiler.log", static_cast<char*>(nullptr));
    _exit(127);
}

GraphProfile::~GraphProfile() { stop(); }

void GraphProfile::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGINT);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

GraphProfileSummary GraphProfile::finish() {
    stop();
    GraphProfileSummary summary;
    // Followers by id, from "logging follower 47 ("taprix")".
    std::map<std::string, std::string> names;
    std::ifstream out(folder_ / "profiler.out");
    for (std::string line; std::getline(out, line);) {
        const auto at = line.find("logging follower ");
        if (at == std::string::npos) continue;
        std::istringstream words(line.substr(at + 17));
        std::string id, name;
        words >> id;
        std::getline(words, name);
        const auto open = name.find('"'), close = name.rfind('"');
        names[id] = open < close ? name.substr(open + 1, close - open - 1) : name;
    }
    std::ifstream log(folder_ / "profiler.log");
    if (!log) {
        summary.problem = "pw-profiler wrote nothing";
        return summary;
    }
    std::map<std::string, GraphNodeCycles> nodes;
    // Four columns of the driver (the time since the cycle before, its own
    // time, the clock's delay, the cycle, all in µs), then eight a follower
    // (id, its signal, wake-up and finish after the driver's signal, two
    // differences, its state: 3 finished, and one unused).
    for (std::string line; std::getline(log, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        if (fields.size() < 4) continue;
        ++summary.cycles;
        const double period = std::atof(fields[0].c_str()), cycle = std::atof(fields[3].c_str());
        // Held (late), or catching up on the cycles it missed (back to back).
        const bool on_time = period >= 0.7 * cycle && period <= 1.3 * cycle;
        if (!on_time) ++summary.driver_off_time;
        for (std::size_t f = 4; f + 6 < fields.size(); f += 8) {
            const std::string& id = fields[f];
            if (id.empty() || id == " ") continue;
            GraphNodeCycles& node = nodes[id];
            node.name = names.count(id) != 0 ? names[id] : "node " + id;
            ++node.cycles;
            node.latest_finish_us = std::max<int64_t>(node.latest_finish_us, std::atoll(fields[f + 3].c_str()));
            if (std::atoi(fields[f + 6].c_str()) != 3) {
                ++node.unfinished;
                if (on_time) ++node.unfinished_on_time;
            }
        }
    }
    for (auto& [id, node] : nodes) summary.nodes.push_back(node);
    return summary;
}

std::string GraphProfileSummary::text() const {
    if (!problem.empty()) return "graph profile: " + problem;
    std::ostringstream text;
    text << "graph profile: " << cycles << " cycles, " << driver_off_time
         << " of them not started one cycle after the one before (the driver held, or catching up)";
    for (const GraphNodeCycles& node : nodes)
        text << "; " << node.name << " unfinished in " << node.unfinished << " (" << node.unfinished_on_time
             << " of them started on time), latest finish " << node.latest_finish_us / 1000.0 << " ms";
    return text.str();
}

}  // namespace taprix::bench

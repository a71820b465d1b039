// How exactly the real program keeps time, as a learner runs it: build/taprix
// in a pseudo-terminal with a calibration of 24000 at 75 CPM (a unit of
// exactly 40 ms), printer keying on, keyboard sounding of a text typed ahead,
// twice in a run with a wait at a "Hit Any Key" prompt between. For the paced
// and the raw delay loop, on an idle machine and with a busy process on every
// core, it measures every mark and gap against the exact grid of units, as
// written to the keying log, as rendered into the WAV, and as played by the
// sound device (a private PulseAudio null sink, recorded from its monitor and
// timed by the sink's own clock), and the program's CPU share while sounding
// and while waiting at the prompt. Not a test: it reports, it asserts nothing.
//
//   bench/run-timing-bench        (builds and runs this)
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device_reports.h"
#include "morse_grid.h"
#include "platform/delay_clock.h"
#include "sink_clock.h"
#include "linux/support/busy_cores.h"
#include "linux/support/private_pulse.h"
#include "linux/support/pty_session.h"
#include "support/temp_folder.h"
#include "support/test_files.h"
#include "support/wav_reader.h"

using namespace taprix;
using namespace taprix::bench;
using namespace std::chrono_literals;

namespace {

constexpr const char* sounded_text = "PARIS paris * CQ TEST  5NN 73 EISH TMO";
constexpr double unit_ns = 40'000'000.0;  // calibration 24000 at 75 CPM on the paced loop
constexpr int sample_rate = 48000;
constexpr double sample_ns = 1e9 / sample_rate;
constexpr auto prompt_measure = 3s;  // within the block drill's first prompt, which times out after 4-5 s

int64_t now_ns() { return monotonic_ns(); }

// ---- CPU ----

// The time every thread of a process has run, from the scheduler's own count
// in nanoseconds (/proc/PID/stat counts whole 10 ms ticks, too coarse for a
// share of 0.5 % over 3 s).
struct CpuReading {
    int64_t wall_ns = 0;
    int64_t process_ns = 0;
    int64_t main_thread_ns = 0;
};

int64_t task_run_ns(const std::filesystem::path& task) {
    std::ifstream in(task / "schedstat");
    int64_t run = 0;
    in >> run;
    return run;
}

CpuReading read_cpu(pid_t pid) {
    CpuReading reading;
    reading.wall_ns = now_ns();
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        const int64_t run = task_run_ns(task.path());
        reading.process_ns += run;
        if (task.path().filename() == std::to_string(pid)) reading.main_thread_ns = run;
    }
    return reading;
}

struct CpuShare {
    double process = std::nan("");  // of one core
    double main_thread = std::nan("");
};

CpuShare share_between(const CpuReading& from, const CpuReading& to) {
    const auto wall = static_cast<double>(to.wall_ns - from.wall_ns);
    if (wall <= 0) return {};
    return {static_cast<double>(to.process_ns - from.process_ns) / wall,
            static_cast<double>(to.main_thread_ns - from.main_thread_ns) / wall};
}

// ---- load ----

double load_average() {
    std::ifstream in("/proc/loadavg");
    double one_minute = 0;
    in >> one_minute;
    return one_minute;
}

// ---- a run of the program ----

enum class Output { wav, device };

struct RunSetup {
    const char* delay;  // TAPRIX_DELAY
    bool busy;
    Output output;
    int32_t calibration;
    bool priority = true;  // false: the program may not take its timing priority
    bool stalls = false;   // the program held up now and then (see Staller)
};

// ---- stalls ----

// Holds one processor at a real-time priority above the program's, for
// stretches of 100, 250 and 450 ms in turn, one every 1.2 to 2 s, while it
// lives: the program (pinned there, its outputs' threads too) stands still
// for each, as on a machine whose other work holds it up. Needs the
// privilege of a real-time priority.
class Staller {
public:
    explicit Staller(int cpu) {
        thread_ = std::thread([this, cpu] { hold_up(cpu); });
    }
    ~Staller() {
        stop_.store(true);
        thread_.join();
    }
    Staller(const Staller&) = delete;
    Staller& operator=(const Staller&) = delete;
    bool holding() const { return holding_.load(); }
    // The stalls so far: how long each held the processor.
    std::vector<double> stalls_ms() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return stalls_ms_;
    }

private:
    void hold_up(int cpu) {
        cpu_set_t only{};
        CPU_ZERO(&only);
        CPU_SET(cpu, &only);
        sched_param param{};
        param.sched_priority = 50;
        if (pthread_setaffinity_np(pthread_self(), sizeof only, &only) != 0 ||
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0)
            return;
        holding_.store(true);
        constexpr int64_t lengths_ms[] = {100, 250, 450};
        for (int n = 0; !stop_.load(); ++n) {
            const int64_t until = now_ns() + (1200 + 397 * n % 800) * int64_t{1'000'000};
            while (!stop_.load() && now_ns() < until) std::this_thread::sleep_for(10ms);
            if (stop_.load()) break;
            const int64_t start = now_ns();
            const int64_t end = start + lengths_ms[n % 3] * 1'000'000;
            while (now_ns() < end) {
            }
            std::lock_guard<std::mutex> lock(mutex_);
            stalls_ms_.push_back(static_cast<double>(now_ns() - start) / 1e6);
        }
    }

    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> holding_{false};
    mutable std::mutex mutex_;
    std::vector<double> stalls_ms_;
};

struct Sounding {
    std::vector<double> log_edges_ns;    // the keying log
    std::vector<double> sound_edges_ns;  // the WAV, or the device as played
    std::vector<double> sound_samples;   // the same edges, samples into the recording
    CpuShare cpu;
    double seconds = 0;
};

struct RunResult {
    std::string problem;
    std::string policy;          // the program thread's scheduling while it sounded
    std::vector<double> stalls_ms;  // the stalls it was held up by
    double menu_after_s = 0;  // from the start of the program to its main menu
    Sounding soundings[2];
    CpuShare prompt_cpu;
    double sink_rate_ppm = std::nan("");
    std::string sink_problem;
    double load_before = 0;
};

std::string binary_path() {
    if (const char* binary = std::getenv("TAPRIX_BINARY")) return binary;
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "taprix").string();
}

// The keying log's key-down and key-up times, ns since its start.
std::vector<double> log_edges(const std::string& text) {
    std::vector<double> edges;
    std::istringstream in(text);
    bool down = false;
    for (std::string line; std::getline(in, line);) {
        const auto blank = line.find(' ');
        if (blank == std::string::npos) continue;
        const int byte = std::stoi(line.substr(blank + 1), nullptr, 16);
        if ((byte == 0xFF) == down) continue;  // a repeated level is no edge
        down = byte == 0xFF;
        edges.push_back(std::stod(line.substr(0, blank)) * 1e9);
    }
    return edges;
}

std::vector<double> mark_edges(const std::vector<int16_t>& samples, const SinkRecording* sink) {
    std::vector<double> edges;
    for (const auto& mark : testing::find_marks(samples)) {
        for (const int64_t sample : {mark.start, mark.start + mark.length}) {
            const double at = sink != nullptr ? sink->play_time_of(static_cast<double>(sample))
                                              : static_cast<double>(sample) * sample_ns;
            edges.push_back(at);
        }
    }
    return edges;
}

// Hands the edges of both soundings over, half each; the problem when they do not split so.
std::string split_soundings(const char* source, const std::vector<double>& edges, std::size_t per_sounding,
                            Sounding (&soundings)[2], std::vector<double> Sounding::*member) {
    if (edges.size() != 2 * per_sounding)
        return std::string(source) + ": " + std::to_string(edges.size()) + " edges where two soundings have " +
               std::to_string(2 * per_sounding) + " (a stall of the output splits or drops a mark)";
    soundings[0].*member = {edges.begin(), edges.begin() + static_cast<std::ptrdiff_t>(per_sounding)};
    soundings[1].*member = {edges.begin() + static_cast<std::ptrdiff_t>(per_sounding), edges.end()};
    return "";
}

class Script {
public:
    explicit Script(testing::PtySession& session) : session_(session) {}
    // Waits for each text in turn; false (with the problem noted) when one never comes.
    bool expect(std::initializer_list<std::string_view> texts, std::chrono::milliseconds timeout = 20s) {
        for (const std::string_view text : texts) {
            if (session_.wait_for(text, timeout)) continue;
            problem = "no \"" + std::string(text) + "\" on the screen:\n" + session_.screen_text();
            return false;
        }
        return true;
    }
    void type(std::string_view keys) { session_.send(keys); }
    std::string problem;

private:
    testing::PtySession& session_;
};

std::string run_name(const RunSetup& setup) {
    return std::string(setup.delay) + (setup.busy ? "-busy-" : "-idle-") +
           (setup.output == Output::wav ? "WAV" : "device") + (setup.priority ? "" : "-no-priority") +
           (setup.stalls ? "-stalls" : "");
}

// TAPRIX_BENCH_EDGES=FOLDER: the device's recording and the sink's clock as well.
void keep_recording(const RunSetup& setup, const SinkRecording& recording) {
    const char* folder = std::getenv("TAPRIX_BENCH_EDGES");
    if (folder == nullptr) return;
    const std::string name = std::string(folder) + "/" + run_name(setup);
    std::ofstream clock(name + "-sink-clock.txt");
    clock << "# observer's byte, monotonic ns at which it played\n";
    for (const SinkClockPoint& point : recording.clock)
        clock << point.byte << ' ' << static_cast<int64_t>(point.play_ns) << '\n';
    std::ofstream raw(name + ".raw", std::ios::binary);
    raw.write(reinterpret_cast<const char*>(recording.samples.data()),
              static_cast<std::streamsize>(recording.samples.size() * sizeof(int16_t)));
}

RunResult run_program(const RunSetup& setup, const std::vector<int>& stretches, const std::string& server) {
    RunResult result;
    result.load_before = load_average();
    testing::TempFolder folder;
    std::filesystem::copy_file(testing::source_data_file("TAPRIX.DT"), folder.path() / "TAPRIX.DT");
    folder.write("TAPRIX.PAR", std::to_string(setup.calibration) + "\r\n800\r\n75\r\n5\r\n5\r\n0\r\n1\r\nTAPRIX.TXT\r\n");

    std::optional<SinkObserver> sink;
    if (setup.output == Output::device) {
        sink.emplace(server, "measure", sample_rate);
        if (!sink->started()) {
            result.problem = "sink observer: " + sink->problem();
            return result;
        }
        std::this_thread::sleep_for(300ms);
        sink->click();
        std::this_thread::sleep_for(500ms);  // through the observer's buffer into the recording
    }
    std::optional<testing::BusyCores> load;
    if (setup.busy) load.emplace();

    std::vector<std::pair<std::string, std::optional<std::string>>> environment = {
        {"TAPRIX_KEYER", "log:keys.log"}, {"TAPRIX_DELAY", setup.delay}};
    if (setup.output == Output::wav) environment.push_back({"TAPRIX_AUDIO", "wav:sound.wav"});
    else environment.insert(environment.end(), {{"TAPRIX_AUDIO", "auto"}, {"PULSE_SERVER", server}});

    int units = 0;
    for (const int stretch : stretches) units += stretch;
    const auto sounding_timeout = std::chrono::milliseconds(static_cast<int64_t>(units * unit_ns / 1e6 * 3)) + 20s;
    // The program without the privilege of a real-time priority; for stalls,
    // on the last processor, where the staller holds it up.
    std::string binary = binary_path();
    std::vector<std::string> arguments;
    const int stall_cpu = static_cast<int>(std::thread::hardware_concurrency()) - 1;
    if (setup.stalls) arguments = {"-c", std::to_string(stall_cpu), binary}, binary = "/usr/bin/taskset";
    if (!setup.priority) {
        arguments.insert(arguments.begin(), {"--bounding-set=-sys_nice", "--inh-caps=-sys_nice", binary});
        binary = "/usr/bin/setpriv";
    }
    std::optional<Staller> staller;
    {
        const int64_t launched = now_ns();
        testing::PtySession session(
            {.folder = folder.path(), .environment = environment, .binary = binary, .arguments = arguments});
        Script script(session);
        if (!script.expect({"番号を選んでください"})) {
            result.problem = script.problem;
            return result;
        }
        result.menu_after_s = static_cast<double>(now_ns() - launched) / 1e9;
        // Printer keying on (menu 8, item 3), back to the main menu.
        script.type("8");
        bool ok = script.expect({"(Now:OFF)", "(Returnで戻る)"});
        if (ok) script.type("3");
        ok = ok && script.expect({"(Now:ON)", "(Returnで戻る)"});
        if (ok) script.type("\r");
        ok = ok && script.expect({"PrtOn)", "番号を選んでください"});
        for (int round = 0; ok && round < 2; ++round) {
            if (round == 1) {
                // The block drill's first prompt, its time-out running; Q before it ends.
                script.type("1");
                ok = script.expect({"<< ブロック練習 >>", "(Returnで戻る)"});
                if (ok) script.type("1");
                ok = ok && script.expect({"(y/n)?"});
                if (ok) script.type("n");
                ok = ok && script.expect({"Hit Any Key"});
                if (!ok) break;
                const CpuReading before = read_cpu(session.pid());
                std::this_thread::sleep_for(prompt_measure);
                result.prompt_cpu = share_between(before, read_cpu(session.pid()));
                script.type("q");
                ok = script.expect({"<< ブロック練習 >>", "(Returnで戻る)"});
                if (ok) script.type("\r");
                ok = ok && script.expect({"9 .... 終了", "番号を選んでください"});
                if (!ok) break;
            }
            script.type("5");
            ok = script.expect({"終了するには @ を押してください"});
            if (!ok) break;
            if (setup.stalls && !staller) {
                staller.emplace(stall_cpu);
                std::this_thread::sleep_for(100ms);
                if (!staller->holding()) {
                    result.problem = "stalls need a real-time priority for the staller (run as root)";
                    break;
                }
            }
            const CpuReading before = read_cpu(session.pid());
            script.type(std::string(sounded_text) + "@");
            std::this_thread::sleep_for(1s);
            if (round == 0) {
                const int policy = sched_getscheduler(session.pid()) & ~SCHED_RESET_ON_FORK;
                result.policy = policy == SCHED_FIFO ? "SCHED_FIFO" : policy == SCHED_RR ? "SCHED_RR" : "ordinary";
            }
            ok = script.expect({"9 .... 終了", "番号を選んでください"}, sounding_timeout);
            const CpuReading after = read_cpu(session.pid());
            result.soundings[round].cpu = share_between(before, after);
            result.soundings[round].seconds = static_cast<double>(after.wall_ns - before.wall_ns) / 1e9;
        }
        // Quit once the last element has been heard: a close right behind it
        // is no part of the sounding.
        std::this_thread::sleep_for(1s);
        if (ok) script.type("9");
        const auto status = ok ? session.wait_exit() : std::nullopt;
        if (!ok) result.problem = script.problem;
        else if (!status) result.problem = "the program did not end";
        else if (!status->exited || status->code != 0)
            result.problem = "the program ended " + (status->exited ? "with " + std::to_string(status->code)
                                                                   : "by signal " + std::to_string(status->signal));
    }
    load.reset();
    if (staller) result.stalls_ms = staller->stalls_ms();
    staller.reset();
    if (!result.problem.empty()) return result;

    const std::size_t edges_per_sounding = stretches.size() + 1;
    const auto note = [&result](const std::string& problem) {
        if (!problem.empty()) result.problem += (result.problem.empty() ? "" : "; ") + problem;
    };
    note(split_soundings("keying log", log_edges(folder.read("keys.log")), edges_per_sounding, result.soundings,
                         &Sounding::log_edges_ns));
    if (setup.output == Output::wav) {
        const auto wav = testing::read_wav((folder.path() / "sound.wav").string());
        if (!wav.valid) note("WAV: " + wav.problem);
        else note(split_soundings("WAV", mark_edges(wav.samples, nullptr), edges_per_sounding, result.soundings,
                                  &Sounding::sound_edges_ns));
    } else {
        sink->click();
        std::this_thread::sleep_for(500ms);
        const SinkRecording recording = sink->finish();
        keep_recording(setup, recording);
        result.sink_problem = recording.problem;
        result.sink_rate_ppm = recording.rate_ppm();
        note(split_soundings("device", mark_edges(recording.samples, &recording), edges_per_sounding,
                             result.soundings, &Sounding::sound_edges_ns));
        note(split_soundings("device", mark_edges(recording.samples, nullptr), edges_per_sounding, result.soundings,
                             &Sounding::sound_samples));
    }
    return result;
}

// ---- the raw loop's own calibration ----

// A calibration that gives the raw loop a unit near 40 ms at 75 CPM on this
// processor, from the median of a few timed units on the idle machine.
int32_t loop_calibration() {
    std::vector<double> ns_per_iteration;
    // Trials of some 40 ms each, as long as a unit: a processor that is
    // asked for short bursts only may not run at its full clock.
    constexpr int32_t units = 100'000;
    for (int trial = 0; trial < 25; ++trial) {
        const int64_t start = now_ns();
        raw_delay_loop(units);
        ns_per_iteration.push_back(static_cast<double>(now_ns() - start) / (units * 1000.0));
    }
    std::sort(ns_per_iteration.begin(), ns_per_iteration.end());
    const double iteration = ns_per_iteration[ns_per_iteration.size() / 2];
    return static_cast<int32_t>(std::lround(75 * unit_ns / (iteration * 1000)));
}

// ---- printing ----

const char* output_name(Output output) { return output == Output::wav ? "WAV" : "device"; }

void print_fit(const char* source, const char* against, const GridFit& fit) {
    if (!fit.problem.empty()) {
        std::printf("  %-10s %s\n", source, fit.problem.c_str());
        return;
    }
    std::printf("  %-10s %-18s edges against the grid: RMS %.4f ms (%.2f samples), max %.4f ms (%.2f samples); "
                "%d over 0.1 ms, %d over 1 ms\n",
                source, against, fit.edge_rms_ns / 1e6, fit.edge_rms_ns / sample_ns, fit.edge_max_ns / 1e6,
                fit.edge_max_ns / sample_ns, fit.edges_over_100us, fit.edges_over_1ms);
    for (std::size_t c = 0; c < ElementClasses; ++c) {
        const ErrorStats& stats = fit.classes[c];
        if (stats.count == 0) continue;
        std::printf("    %-8s %4d  median %+8.4f  p99 %8.4f  max %8.4f ms | %+8.4f %8.4f %8.4f units | max %6.2f samples\n",
                    class_name(static_cast<ElementClass>(c)), stats.count, stats.median_ns / 1e6, stats.p99_ns / 1e6,
                    stats.max_ns / 1e6, stats.median_ns / fit.unit_ns, stats.p99_ns / fit.unit_ns,
                    stats.max_ns / fit.unit_ns, stats.max_ns / sample_ns);
    }
}

double worst_class_max(const GridFit& fit) {
    double worst = 0;
    for (const ErrorStats& stats : fit.classes) worst = std::max(worst, stats.max_ns);
    return worst;
}

struct SummaryRow {
    std::string condition;
    std::string output;
    bool measured = false;
    double menu_after_s = 0;
    GridFit sound[2];   // against 40 ms, or the loop's own unit
    GridFit keying[2];
    double own_unit_ms[2] = {std::nan(""), std::nan("")};
    CpuShare sounding_cpu[2];
    CpuShare prompt_cpu;
};

// TAPRIX_BENCH_EDGES=FOLDER: every edge of every sounding, one file a run.
void dump_edges(const RunSetup& setup, const RunResult& result) {
    const char* folder = std::getenv("TAPRIX_BENCH_EDGES");
    if (folder == nullptr || !result.problem.empty()) return;
    const std::string name = std::string(folder) + "/" + run_name(setup) + "-edges.txt";
    std::ofstream out(name);
    out << "# sounding edge keying_log_ns sound_ns recorded_sample\n";
    for (int s = 0; s < 2; ++s) {
        const Sounding& sounding = result.soundings[s];
        for (std::size_t i = 0; i < sounding.log_edges_ns.size() && i < sounding.sound_edges_ns.size(); ++i)
            out << s + 1 << ' ' << i << ' ' << static_cast<int64_t>(sounding.log_edges_ns[i]) << ' '
                << static_cast<int64_t>(sounding.sound_edges_ns[i]) << ' '
                << (i < sounding.sound_samples.size() ? sounding.sound_samples[i] / sample_ns : -1.0) << '\n';
    }
}

SummaryRow report_run(const RunSetup& setup, const RunResult& result, const std::vector<int>& stretches) {
    dump_edges(setup, result);
    SummaryRow row;
    row.condition = std::string(setup.delay) + (setup.busy ? ", busy" : ", idle") +
                    (setup.priority ? "" : ", no priority") + (setup.stalls ? ", stalls" : "");
    row.output = output_name(setup.output);
    std::printf("\n== %s, %s, %s%s%s (calibration %d; load average %.2f before) ==\n", setup.delay,
                setup.busy ? "every core busy" : "idle", output_name(setup.output),
                setup.priority ? "" : ", without the timing priority",
                setup.stalls ? ", held up 100/250/450 ms every 1.2-2 s" : "", setup.calibration, result.load_before);
    if (!result.problem.empty()) {
        std::printf("  failed: %s\n", result.problem.c_str());
        return row;
    }
    row.menu_after_s = result.menu_after_s;
    std::printf("  program thread while sounding: %s\n", result.policy.c_str());
    if (setup.stalls) {
        std::printf("  stalls:");
        for (const double stall : result.stalls_ms) std::printf(" %.0f", stall);
        std::printf(" ms\n");
    }
    std::printf("  main menu %.2f s after the start", result.menu_after_s);
    if (setup.output == Output::device)
        std::printf("; the sink ran %+.1f ppm against the monotonic clock%s%s", result.sink_rate_ppm,
                    result.sink_problem.empty() ? "" : "; ", result.sink_problem.c_str());
    std::printf("\n");
    const bool loop = std::string(setup.delay) == "loop";
    for (int s = 0; s < 2; ++s) {
        const Sounding& sounding = result.soundings[s];
        std::printf(" sounding %d (%.1f s): CPU %.2f %% of a core (main thread %.2f %%)\n", s + 1, sounding.seconds,
                    100 * sounding.cpu.process, 100 * sounding.cpu.main_thread);
        row.keying[s] = fit_grid(sounding.log_edges_ns, stretches, unit_ns);
        row.sound[s] = fit_grid(sounding.sound_edges_ns, stretches, unit_ns);
        print_fit("keying log", "unit 40.000 ms", row.keying[s]);
        print_fit(output_name(setup.output), "unit 40.000 ms", row.sound[s]);
        if (loop) {
            // The raw loop's unit is the processor's: against its own best fit too.
            row.keying[s] = fit_grid(sounding.log_edges_ns, stretches, 0);
            row.sound[s] = fit_grid(sounding.sound_edges_ns, stretches, 0);
            row.own_unit_ms[s] = row.sound[s].unit_ns / 1e6;
            char unit[64];
            std::snprintf(unit, sizeof unit, "own unit %.3f ms", row.keying[s].unit_ns / 1e6);
            print_fit("keying log", unit, row.keying[s]);
            std::snprintf(unit, sizeof unit, "own unit %.3f ms", row.sound[s].unit_ns / 1e6);
            print_fit(output_name(setup.output), unit, row.sound[s]);
        }
        const Spread apart = spread_apart(sounding.sound_edges_ns, sounding.log_edges_ns);
        std::printf("  %s against the keying log (mean offset out): RMS %.4f ms, max %.4f ms\n",
                    output_name(setup.output), apart.rms_ns / 1e6, apart.max_ns / 1e6);
        row.sounding_cpu[s] = sounding.cpu;
    }
    row.prompt_cpu = result.prompt_cpu;
    row.measured = true;
    std::printf(" at the prompt (\"Hit Any Key\", %lld s): CPU %.3f %% of a core (main thread %.3f %%)\n",
                static_cast<long long>(prompt_measure.count()), 100 * result.prompt_cpu.process,
                100 * result.prompt_cpu.main_thread);
    return row;
}

// The summary as a Markdown table, for README.md.
void print_summary(const std::vector<SummaryRow>& rows) {
    std::printf("\n== summary (sounding 1 / sounding 2; the raw loop against its own best-fit unit) ==\n\n");
    std::printf("| delay, load | output | sound: edges RMS | sound: worst mark or gap | keying log: edges RMS | "
                "keying log: worst | CPU sounding (main thread) | CPU at the prompt (main thread) |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    const auto pair = [](double a, double b, const char* unit) {
        char text[64];
        std::snprintf(text, sizeof text, "%.2f / %.2f %s", a, b, unit);
        return std::string(text);
    };
    for (const SummaryRow& row : rows) {
        std::string condition = row.condition;
        if (!std::isnan(row.own_unit_ms[0])) {
            char unit[64];
            std::snprintf(unit, sizeof unit, " (unit %.1f / %.1f ms)", row.own_unit_ms[0], row.own_unit_ms[1]);
            condition += unit;
        }
        if (!row.measured) {
            std::printf("| %s | %s | failed (see above) | | | | | |\n", condition.c_str(), row.output.c_str());
            continue;
        }
        std::printf("| %s | %s | %s | %s | %s | %s | %.1f %% (%.1f %%) | %.2f %% (%.2f %%) |\n", condition.c_str(),
                    row.output.c_str(),
                    pair(row.sound[0].edge_rms_ns / sample_ns, row.sound[1].edge_rms_ns / sample_ns, "samples").c_str(),
                    pair(worst_class_max(row.sound[0]) / 1e6, worst_class_max(row.sound[1]) / 1e6, "ms").c_str(),
                    pair(row.keying[0].edge_rms_ns / 1e6, row.keying[1].edge_rms_ns / 1e6, "ms").c_str(),
                    pair(row.keying[0].edge_max_ns / 1e6, row.keying[1].edge_max_ns / 1e6, "ms").c_str(),
                    100 * std::max(row.sounding_cpu[0].process, row.sounding_cpu[1].process),
                    100 * std::max(row.sounding_cpu[0].main_thread, row.sounding_cpu[1].main_thread),
                    100 * row.prompt_cpu.process, 100 * row.prompt_cpu.main_thread);
    }
}

void print_device_reports(const std::string& server, bool busy) {
    constexpr double seconds = 45;
    std::printf("\n== ALSA's timing, %s: a stream opened as the program opens its own where no sound server\n"
                "   runs (PortAudio, here through ALSA's pulse plugin), %.0f s; its reports of when each buffer\n"
                "   plays, and the renderer's mapping made from them, against the sink's clock (RMS over each\n"
                "   stretch after the stream started, its mean taken out) ==\n",
                busy ? "every core busy" : "idle", seconds);
    std::optional<testing::BusyCores> load;
    if (busy) load.emplace();
    const ReportCheck check = check_device_reports(server, seconds);
    load.reset();
    if (!check.problem.empty()) {
        std::printf("  failed: %s\n", check.problem.c_str());
        return;
    }
    std::printf("  the sink ran %+.1f ppm against the monotonic clock; the renderer settled %.2f s after the start;"
                " %d underruns\n",
                check.sink_rate_ppm, check.settled_after_s, check.underruns);
    std::printf("  %-11s %8s | %-21s %-21s %-21s\n", "stretch", "buffers", "reports", "renderer",
                "renderer vs reports");
    for (const ReportWindow& window : check.windows) {
        char stretch[32];
        std::snprintf(stretch, sizeof stretch, "%.1f-%.0f s", window.from_s, window.to_s);
        std::printf("  %-11s %8d | %7.1f us %6.2f smp %7.1f us %6.2f smp %7.1f us %6.2f smp\n", stretch, window.count,
                    window.reports_ns / 1e3, window.reports_ns / sample_ns, window.renderer_ns / 1e3,
                    window.renderer_ns / sample_ns, window.renderer_against_reports_ns / 1e3,
                    window.renderer_against_reports_ns / sample_ns);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Optional words pick the parts: any of paced, loop, wav, device picks
    // runs of the program; "priority" the paced WAV runs with and without the
    // timing priority, "stalls" the paced WAV held up by stalls; "reports"
    // the device's own timing; idle or busy the load for all (none of a
    // pair: both). No words: everything.
    const std::vector<std::string> words(argv + 1, argv + argc);
    const auto given = [&words](const std::string& word) {
        return std::find(words.begin(), words.end(), word) != words.end();
    };
    const auto wanted = [&given](const std::string& word, const std::string& a, const std::string& b) {
        return given(word) || (!given(a) && !given(b));
    };
    bool main_filter = false;
    for (const char* word : {"paced", "loop", "wav", "device"}) main_filter = main_filter || given(word);
    const bool priority_runs = given("priority") || (!main_filter && !given("stalls") && !given("reports"));
    const bool stall_runs = given("stalls") || (!main_filter && !given("priority") && !given("reports"));
    const bool program_filter = main_filter || given("priority") || given("stalls");
    const bool runs = program_filter || !given("reports");
    const bool reports = given("reports") || !program_filter;
    const std::vector<int> stretches = keyboard_sounding_stretches(sounded_text);
    int units = 0;
    for (const int stretch : stretches) units += stretch;
    std::printf("text \"%s\" typed ahead in keyboard sounding, twice a run: %zu marks and gaps, %d units "
                "(%.2f s at 40 ms)\n",
                sounded_text, stretches.size(), units, units * unit_ns / 1e9);
    std::printf("machine: %u processors; program %s\n", std::thread::hardware_concurrency(), binary_path().c_str());

    testing::TempFolder pulse_folder;
    testing::PrivatePulse pulse(pulse_folder.path() / "pulse", sample_rate);
    if (!pulse.started()) std::printf("device: skipped (%s)\n", pulse.problem().c_str());

    const int32_t loop_cal = loop_calibration();
    std::printf("raw loop: calibration %d gives a unit near 40 ms at 75 CPM here\n", loop_cal);

    std::vector<SummaryRow> rows;
    for (const char* delay : {"paced", "loop"}) {
        if (!runs || !wanted(delay, "paced", "loop")) continue;
        // With only "priority" given: the paced WAV runs, beside those without it.
        if (!main_filter && (given("priority") || given("stalls")) && (!given("priority") || delay[0] != 'p')) continue;
        for (const bool busy : {false, true}) {
            if (!wanted(busy ? "busy" : "idle", "idle", "busy")) continue;
            for (const Output output : {Output::wav, Output::device}) {
                if (!wanted(output == Output::wav ? "wav" : "device", "wav", "device")) continue;
                if (!main_filter && given("priority") && output != Output::wav) continue;
                if (output == Output::device && !pulse.started()) continue;
                const RunSetup setup{delay, busy, output, std::string(delay) == "loop" ? loop_cal : 24000};
                const RunResult result = run_program(setup, stretches, pulse.server());
                rows.push_back(report_run(setup, result, stretches));
                std::fflush(stdout);
            }
        }
    }
    // Without the timing priority, and held up by stalls: the paced loop and
    // the WAV, for the keying line's lateness and the WAV's exactness.
    for (const bool busy : {false, true}) {
        if (!wanted(busy ? "busy" : "idle", "idle", "busy")) continue;
        for (const bool stalls : {false, true}) {
            if (!(stalls ? stall_runs : priority_runs)) continue;
            RunSetup setup{"paced", busy, Output::wav, 24000};
            setup.priority = stalls;
            setup.stalls = stalls;
            rows.push_back(report_run(setup, run_program(setup, stretches, pulse.server()), stretches));
            std::fflush(stdout);
        }
    }
    if (!rows.empty()) print_summary(rows);
    for (const bool busy : {false, true})
        if (pulse.started() && reports && wanted(busy ? "busy" : "idle", "idle", "busy"))
            print_device_reports(pulse.server(), busy);
    return 0;
}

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
#include "linux/support/pipewire_recording.h"
#include "linux/support/private_pipewire.h"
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

// ---- the sound servers ----

using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A private sound server with a null sink "measure", and how the program
// reaches it as it would a desktop's own.
struct SoundServer {
    std::string name;
    std::string pulse;        // for the observer and parec (PipeWire: its pulse server)
    Environment environment;  // for the program
    // PipeWire's socket folder: its sink is recorded by a stream of its own
    // (see DeviceRecorder); empty for PulseAudio.
    std::string pipewire_runtime;
};

// What the sink played, and when. PulseAudio: its monitor through the server
// and the observer's stream, whose timing answers time it (a null sink
// counts its blocks in whole microseconds, so its samples are no clock).
// PipeWire: a capture stream of its own on the monitor, each cycle's samples
// at the graph's count, a null sink's graph keeping the monotonic clock (its
// pulse server's recording loses stretches on a loaded machine, and its
// timing answers lag a graph cycle unevenly).
struct Recorded {
    std::vector<int16_t> samples;
    std::string problem;
    std::optional<SinkRecording> sink;  // PulseAudio
    double first_ns = 0;                // PipeWire: when sample 0 played
    double time_of(double sample) const {
        return sink ? sink->play_time_of(sample) : first_ns + sample * sample_ns;
    }
    double rate_ppm() const { return sink ? sink->rate_ppm() : std::nan(""); }
};

class DeviceRecorder {
public:
    explicit DeviceRecorder(const SoundServer& server) {
        if (!server.pipewire_runtime.empty()) {
            graph_.emplace(server.pipewire_runtime, "measure", 600);
            if (!graph_->wait_for_data(5'000'000'000)) problem_ = "the graph's recording recorded nothing";
            return;
        }
        sink_.emplace(server.pulse, "measure", sample_rate);
        if (!sink_->started()) {
            problem_ = "sink observer: " + sink_->problem();
            return;
        }
        std::this_thread::sleep_for(300ms);
        sink_->click();
        std::this_thread::sleep_for(1s);  // through the observer's buffer into the recording
    }
    const std::string& problem() const { return problem_; }
    Recorded finish() {
        Recorded recorded;
        if (graph_) {
            testing::GraphRecording graph = graph_->finish();
            recorded.samples = std::move(graph.samples);
            recorded.first_ns = graph.first_ns;
            recorded.problem = graph.problem;
            if (recorded.problem.empty() && graph.lost_cycles > 0)
                recorded.problem = std::to_string(graph.lost_cycles) + " cycles lost to the recording";
            return recorded;
        }
        sink_->click();
        std::this_thread::sleep_for(1s);
        recorded.sink = sink_->finish();
        recorded.samples = recorded.sink->samples;
        recorded.problem = recorded.sink->problem;
        return recorded;
    }

private:
    std::string problem_;
    std::optional<SinkObserver> sink_;
    std::optional<testing::PipeWireRecording> graph_;
};

// ---- a run of the program ----

enum class Output { wav, device };

struct RunSetup {
    const char* delay;  // TAPRIX_DELAY
    bool busy;
    Output output;
    int32_t calibration;
    std::string server;  // the device's sound server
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

std::vector<double> mark_edges(const std::vector<int16_t>& samples, const Recorded* sink) {
    std::vector<double> edges;
    for (const auto& mark : testing::find_marks(samples)) {
        for (const int64_t sample : {mark.start, mark.start + mark.length}) {
            const double at = sink != nullptr ? sink->time_of(static_cast<double>(sample))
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
           (setup.output == Output::wav ? "WAV" : "device-" + setup.server.substr(0, setup.server.find(' '))) +
           (setup.priority ? "" : "-no-priority") + (setup.stalls ? "-stalls" : "");
}

// TAPRIX_BENCH_EDGES=FOLDER: the device's recording and the sink's clock as well.
void keep_recording(const RunSetup& setup, const Recorded& recording) {
    const char* folder = std::getenv("TAPRIX_BENCH_EDGES");
    if (folder == nullptr) return;
    const std::string name = std::string(folder) + "/" + run_name(setup);
    if (recording.sink) {
        std::ofstream clock(name + "-sink-clock.txt");
        clock << "# observer's byte, monotonic ns at which it played\n";
        for (const SinkClockPoint& point : recording.sink->clock)
            clock << point.byte << ' ' << static_cast<int64_t>(point.play_ns) << '\n';
    }
    std::ofstream raw(name + ".raw", std::ios::binary);
    raw.write(reinterpret_cast<const char*>(recording.samples.data()),
              static_cast<std::streamsize>(recording.samples.size() * sizeof(int16_t)));
}

RunResult run_program(const RunSetup& setup, const std::vector<int>& stretches, const SoundServer& server) {
    RunResult result;
    result.load_before = load_average();
    testing::TempFolder folder;
    std::filesystem::copy_file(testing::source_data_file("TAPRIX.DT"), folder.path() / "TAPRIX.DT");
    folder.write("TAPRIX.PAR", std::to_string(setup.calibration) + "\r\n800\r\n75\r\n5\r\n5\r\n0\r\n1\r\nTAPRIX.TXT\r\n");

    std::optional<DeviceRecorder> sink;
    if (setup.output == Output::device) {
        sink.emplace(server);
        if (!sink->problem().empty()) {
            result.problem = sink->problem();
            return result;
        }
    }
    std::optional<testing::BusyCores> load;
    if (setup.busy) load.emplace();

    Environment environment = {{"TAPRIX_KEYER", "log:keys.log"}, {"TAPRIX_DELAY", setup.delay}};
    if (setup.output == Output::wav) {
        environment.push_back({"TAPRIX_AUDIO", "wav:sound.wav"});
    } else {
        environment.push_back({"TAPRIX_AUDIO", "auto"});
        environment.insert(environment.end(), server.environment.begin(), server.environment.end());
    }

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
        const Recorded recording = sink->finish();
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
    row.output = setup.output == Output::wav ? "WAV" : "device, " + setup.server;
    std::printf("\n== %s, %s, %s%s%s (calibration %d; load average %.2f before) ==\n", setup.delay,
                setup.busy ? "every core busy" : "idle", row.output.c_str(),
                setup.priority ? "" : ", without the timing priority",
                setup.stalls ? ", held up 100/250/450 ms every 1.2-2 s" : "", setup.calibration, result.load_before);
    if (!result.problem.empty()) {
        std::printf("  failed: %s\n", result.problem.c_str());
        // A recording that lost stretches leaves holes no output made.
        if (!result.sink_problem.empty()) std::printf("  the recording: %s\n", result.sink_problem.c_str());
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
    if (setup.output == Output::device && std::isnan(result.sink_rate_ppm))
        std::printf("; recorded on the graph's count of samples%s%s", result.sink_problem.empty() ? "" : "; ",
                    result.sink_problem.c_str());
    else if (setup.output == Output::device)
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

// ---- fresh starts, start to menu, key press to sound ----

constexpr const char* fresh_text = "PARIS PARIS PARIS PARIS PARIS";

// A practice folder with the calibration of a 40 ms unit.
void fill_practice_folder(const testing::TempFolder& folder) {
    std::filesystem::copy_file(testing::source_data_file("TAPRIX.DT"), folder.path() / "TAPRIX.DT");
    folder.write("TAPRIX.PAR", "24000\r\n800\r\n75\r\n5\r\n5\r\n0\r\n1\r\nTAPRIX.TXT\r\n");
}

struct FreshStart {
    std::string problem;  // the run could not be measured
    double menu_s = 0;
    std::string decoded;
    GridFit fit;
    GridFit keying;  // the program's own schedule, from the keying log
    // The device against the program's own edges (the keying log's times,
    // its mean offset out): what the device adds, whatever the program's
    // thread was held up by. NaN where the two do not have the same edges.
    double apart_rms_ns = std::nan("");
    double apart_max_ns = std::nan("");
    bool dropout() const { return decoded != fresh_text || !fit.problem.empty(); }
    // A mark split or lost, or two merged, that the program did not key so.
    bool device_dropout() const { return std::isnan(apart_rms_ns); }
};

// A fresh start of the program on the device, keyboard sounding of
// fresh_text typed as soon as the main menu is there.
FreshStart fresh_start(const SoundServer& server) {
    FreshStart run;
    testing::TempFolder folder;
    fill_practice_folder(folder);
    DeviceRecorder sink(server);
    if (run.problem = sink.problem(); !run.problem.empty()) return run;
    Environment environment = {{"TAPRIX_AUDIO", "auto"}, {"TAPRIX_KEYER", "log:keys.log"}};
    environment.insert(environment.end(), server.environment.begin(), server.environment.end());
    {
        const int64_t launched = now_ns();
        testing::PtySession session({.folder = folder.path(), .environment = environment, .binary = binary_path()});
        Script script(session);
        bool ok = script.expect({"番号を選んでください"});
        run.menu_s = static_cast<double>(now_ns() - launched) / 1e9;
        // Printer keying on (menu 8, item 3), for the program's own schedule.
        if (ok) script.type("8");
        ok = ok && script.expect({"(Now:OFF)", "(Returnで戻る)"});
        if (ok) script.type("3");
        ok = ok && script.expect({"(Now:ON)", "(Returnで戻る)"});
        if (ok) script.type("\r");
        ok = ok && script.expect({"PrtOn)", "番号を選んでください"});
        if (ok) script.type("5");
        ok = ok && script.expect({"終了するには @ を押してください"});
        if (ok) script.type(std::string(fresh_text) + "@");
        ok = ok && script.expect({"9 .... 終了", "番号を選んでください"}, 60s);
        std::this_thread::sleep_for(1s);
        if (ok) script.type("9");
        if (ok) session.wait_exit();
        if (!ok) run.problem = script.problem;
    }
    run.keying = fit_grid(log_edges(folder.read("keys.log")), keyboard_sounding_stretches(fresh_text), unit_ns);
    const Recorded recording = sink.finish();
    // A recording that lost data, or slipped against the observer's stream, measures nothing.
    if (run.problem.empty()) run.problem = recording.problem;
    if (!run.problem.empty()) return run;
    run.decoded = testing::decode_morse(testing::find_runs(recording.samples), unit_ns / sample_ns);
    const std::vector<double> device_edges = mark_edges(recording.samples, &recording);
    run.fit = fit_grid(device_edges, keyboard_sounding_stretches(fresh_text), unit_ns);
    const std::vector<double> keyed = log_edges(folder.read("keys.log"));
    if (keyed.size() == device_edges.size()) {
        const Spread apart = spread_apart(device_edges, keyed);
        run.apart_rms_ns = apart.rms_ns;
        run.apart_max_ns = apart.max_ns;
    }
    return run;
}

void print_fresh_starts(const SoundServer& server, int runs) {
    std::printf("\n== %d fresh starts with every core busy, device through %s: \"%s\" typed in keyboard sounding"
                " as soon as the main menu is there ==\n",
                runs, server.name.c_str(), fresh_text);
    testing::BusyCores load;
    int measured = 0, dropouts = 0, device_dropouts = 0;
    std::vector<double> rms, worst, keying_worst, apart_rms, apart_max;
    for (int i = 0; i < runs; ++i) {
        const FreshStart run = fresh_start(server);
        if (!run.problem.empty()) {
            std::printf("  start %2d: not measured: %s\n", i + 1, run.problem.c_str());
            continue;
        }
        ++measured;
        if (run.dropout()) ++dropouts;
        if (run.device_dropout()) ++device_dropouts;
        else {
            apart_rms.push_back(run.apart_rms_ns / sample_ns);
            apart_max.push_back(run.apart_max_ns / sample_ns);
        }
        if (run.fit.problem.empty()) {
            rms.push_back(run.fit.edge_rms_ns / sample_ns);
            worst.push_back(run.fit.edge_max_ns / sample_ns);
        }
        if (run.keying.problem.empty()) keying_worst.push_back(run.keying.edge_max_ns / 1e6);
        char edges[128] = "";
        if (run.fit.problem.empty())
            std::snprintf(edges, sizeof edges, "%.2f samples RMS, worst %.2f", run.fit.edge_rms_ns / sample_ns,
                          run.fit.edge_max_ns / sample_ns);
        std::printf("  start %2d: menu %.3f s; heard \"%s\"%s; edges against the grid: %s; keying log worst %.2f ms;"
                    " against the keying log %.2f samples RMS, worst %.2f\n",
                    i + 1, run.menu_s, run.decoded.c_str(), run.dropout() ? " (a dropout)" : "",
                    run.fit.problem.empty() ? edges : run.fit.problem.c_str(), run.keying.edge_max_ns / 1e6,
                    run.apart_rms_ns / sample_ns, run.apart_max_ns / sample_ns);
        std::fflush(stdout);
    }
    std::sort(rms.begin(), rms.end());
    std::sort(apart_rms.begin(), apart_rms.end());
    std::printf("  the device against the program's own keying: %d of %d measured starts without a mark split, lost"
                " or merged; RMS median %.2f, largest %.2f samples; worst edge %.2f samples\n",
                measured - device_dropouts, measured, apart_rms.empty() ? 0.0 : apart_rms[apart_rms.size() / 2],
                apart_rms.empty() ? 0.0 : apart_rms.back(),
                apart_max.empty() ? 0.0 : *std::max_element(apart_max.begin(), apart_max.end()));
    std::printf("  %d of %d measured starts heard as typed and on the grid; edges RMS median %.2f, largest %.2f samples; "
                "worst edge %.2f samples; the keying log's worst edge %.2f ms (the program's own lateness)\n",
                measured - dropouts, measured, rms.empty() ? 0.0 : rms[rms.size() / 2], rms.empty() ? 0.0 : rms.back(),
                worst.empty() ? 0.0 : *std::max_element(worst.begin(), worst.end()),
                keying_worst.empty() ? 0.0 : *std::max_element(keying_worst.begin(), keying_worst.end()));
}

// From the start to the main menu, `runs` times each silent and through each server.
void print_menu_times(const std::vector<const SoundServer*>& servers, int runs) {
    std::printf("\n== start to the main menu, %d runs each (median / largest) ==\n", runs);
    std::vector<std::pair<std::string, Environment>> cases = {{"TAPRIX_AUDIO=none", {{"TAPRIX_AUDIO", "none"}}}};
    for (const SoundServer* server : servers) {
        Environment environment = {{"TAPRIX_AUDIO", "auto"}};
        environment.insert(environment.end(), server->environment.begin(), server->environment.end());
        cases.push_back({"device, " + server->name, environment});
    }
    for (const auto& [name, environment] : cases) {
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            testing::TempFolder folder;
            fill_practice_folder(folder);
            const int64_t launched = now_ns();
            testing::PtySession session({.folder = folder.path(), .environment = environment, .binary = binary_path()});
            if (!session.wait_for("番号を選んでください", 20s)) continue;
            times.push_back(static_cast<double>(now_ns() - launched) / 1e6);
            session.send("9");
            session.wait_exit();
        }
        std::sort(times.begin(), times.end());
        if (times.empty()) std::printf("  %-28s no menu\n", name.c_str());
        else
            std::printf("  %-28s %6.1f / %6.1f ms (%zu runs)\n", name.c_str(), times[times.size() / 2], times.back(),
                        times.size());
    }
}

// Keyboard sounding of single characters (an E, a dot) a second apart: from
// the key written to the terminal to the dot's start as the sink played it.
void print_key_to_sound(const SoundServer& server) {
    constexpr int keys = 10;
    std::printf("\n== key press to sound, device through %s: %d single E keys a second apart in keyboard sounding"
                " (the program waits 3 units = 120 ms before an element by design) ==\n",
                server.name.c_str(), keys);
    testing::TempFolder folder;
    fill_practice_folder(folder);
    DeviceRecorder sink(server);
    if (!sink.problem().empty()) {
        std::printf("  failed: %s\n", sink.problem().c_str());
        return;
    }
    Environment environment = {{"TAPRIX_AUDIO", "auto"}};
    environment.insert(environment.end(), server.environment.begin(), server.environment.end());
    std::vector<double> pressed;
    std::string problem;
    {
        testing::PtySession session({.folder = folder.path(), .environment = environment, .binary = binary_path()});
        Script script(session);
        bool ok = script.expect({"番号を選んでください"});
        if (ok) script.type("5");
        ok = ok && script.expect({"終了するには @ を押してください"});
        for (int i = 0; ok && i < keys; ++i) {
            std::this_thread::sleep_for(1s);
            pressed.push_back(static_cast<double>(now_ns()));
            script.type("e");
        }
        std::this_thread::sleep_for(1s);
        if (ok) script.type("@");
        ok = ok && script.expect({"9 .... 終了", "番号を選んでください"});
        if (ok) script.type("9");
        if (ok) session.wait_exit();
        if (!ok) problem = script.problem;
    }
    const Recorded recording = sink.finish();
    if (problem.empty()) problem = recording.problem;
    const std::vector<double> edges = mark_edges(recording.samples, &recording);
    if (problem.empty() && edges.size() != 2 * pressed.size())
        problem = std::to_string(edges.size() / 2) + " dots heard for " + std::to_string(pressed.size()) + " keys";
    if (!problem.empty()) {
        std::printf("  failed: %s\n", problem.c_str());
        return;
    }
    std::vector<double> delays;
    for (std::size_t i = 0; i < pressed.size(); ++i) delays.push_back((edges[2 * i] - pressed[i]) / 1e6);
    std::sort(delays.begin(), delays.end());
    std::printf("  key press to sound: median %.1f ms, least %.1f, largest %.1f ms\n", delays[delays.size() / 2],
                delays.front(), delays.back());
}

}  // namespace

int main(int argc, char** argv) {
    // Optional words pick the parts: any of paced, loop, wav, device picks
    // runs of the program; "priority" the paced WAV runs with and without the
    // timing priority, "stalls" the paced WAV held up by stalls; "reports"
    // ALSA's own timing, "starts" the fresh starts with every core busy,
    // "menu" the start to the main menu, "keys" the key press to sound; idle
    // or busy the load of the runs and reports, pulseaudio or pipewire the
    // device's server (none of a pair: both). No part named: every part.
    const std::vector<std::string> words(argv + 1, argv + argc);
    const auto given = [&words](const std::string& word) {
        return std::find(words.begin(), words.end(), word) != words.end();
    };
    const auto wanted = [&given](const std::string& word, const std::string& a, const std::string& b) {
        return given(word) || (!given(a) && !given(b));
    };
    bool main_filter = false;
    for (const char* word : {"paced", "loop", "wav", "device"}) main_filter = main_filter || given(word);
    bool part_named = main_filter;
    for (const char* word : {"priority", "stalls", "reports", "starts", "menu", "keys"})
        part_named = part_named || given(word);
    const auto part = [&](const char* word) { return !part_named || given(word); };
    // "priority" alone: the paced WAV runs too, beside those without it.
    const bool priority_alone = !main_filter && given("priority");
    const bool runs = !part_named || main_filter || priority_alone;
    const std::vector<int> stretches = keyboard_sounding_stretches(sounded_text);
    int units = 0;
    for (const int stretch : stretches) units += stretch;
    std::printf("text \"%s\" typed ahead in keyboard sounding, twice a run: %zu marks and gaps, %d units "
                "(%.2f s at 40 ms)\n",
                sounded_text, stretches.size(), units, units * unit_ns / 1e9);
    std::printf("machine: %u processors; program %s\n", std::thread::hardware_concurrency(), binary_path().c_str());

    // The device's servers: PulseAudio, reached by its socket as PULSE_SERVER
    // names it; PipeWire as a desktop runs it (the program finds it by
    // XDG_RUNTIME_DIR, PULSE_SERVER unset).
    testing::TempFolder server_folder;
    std::optional<testing::PrivatePulse> pulse;
    std::optional<testing::PrivatePipeWire> pipewire;
    std::vector<SoundServer> servers;
    if (wanted("pulseaudio", "pulseaudio", "pipewire")) {
        pulse.emplace(server_folder.path() / "pulse", sample_rate);
        if (pulse->started())
            servers.push_back({"PulseAudio", pulse->server(), {{"PULSE_SERVER", pulse->server()}}, ""});
        else
            std::printf("device through PulseAudio: skipped (%s)\n", pulse->problem().c_str());
    }
    if (wanted("pipewire", "pulseaudio", "pipewire")) {
        pipewire.emplace(server_folder.path() / "pipewire");
        if (pipewire->started())
            servers.push_back({"PipeWire", pipewire->server(),
                               {{"XDG_RUNTIME_DIR", pipewire->runtime_folder()}, {"PULSE_SERVER", std::nullopt}},
                               pipewire->runtime_folder()});
        else
            std::printf("device through PipeWire: skipped (%s)\n", pipewire->problem().c_str());
    }

    std::vector<SummaryRow> rows;
    if (runs) {
        const int32_t loop_cal = loop_calibration();
        std::printf("raw loop: calibration %d gives a unit near 40 ms at 75 CPM here\n", loop_cal);
        for (const char* delay : {"paced", "loop"}) {
            if (!wanted(delay, "paced", "loop")) continue;
            if (priority_alone && std::string(delay) != "paced") continue;
            for (const bool busy : {false, true}) {
                if (!wanted(busy ? "busy" : "idle", "idle", "busy")) continue;
                for (const Output output : {Output::wav, Output::device}) {
                    if (!wanted(output == Output::wav ? "wav" : "device", "wav", "device")) continue;
                    if (priority_alone && output != Output::wav) continue;
                    const int32_t calibration = std::string(delay) == "loop" ? loop_cal : 24000;
                    // The raw loop's device runs show nothing the WAV does not.
                    const std::size_t device_runs = std::string(delay) == "loop" ? 0 : servers.size();
                    for (std::size_t i = 0; i < (output == Output::wav ? 1 : device_runs); ++i) {
                        const SoundServer none{"", "", {}, ""};
                        const SoundServer& server = output == Output::wav ? none : servers[i];
                        const RunSetup setup{delay, busy, output, calibration, server.name};
                        const RunResult result = run_program(setup, stretches, server);
                        rows.push_back(report_run(setup, result, stretches));
                        std::fflush(stdout);
                    }
                }
            }
        }
    }
    // Without the timing priority, and held up by stalls: the paced loop and
    // the WAV, for the keying line's lateness and the WAV's exactness.
    for (const bool busy : {false, true}) {
        if (!wanted(busy ? "busy" : "idle", "idle", "busy")) continue;
        for (const bool stalls : {false, true}) {
            if (!part(stalls ? "stalls" : "priority")) continue;
            RunSetup setup{"paced", busy, Output::wav, 24000, ""};
            setup.priority = stalls;
            setup.stalls = stalls;
            rows.push_back(report_run(setup, run_program(setup, stretches, SoundServer{}), stretches));
            std::fflush(stdout);
        }
    }
    if (!rows.empty()) print_summary(rows);
    if (part("starts")) {
        const char* count = std::getenv("TAPRIX_BENCH_STARTS");
        for (const SoundServer& server : servers) print_fresh_starts(server, count != nullptr ? std::atoi(count) : 20);
    }
    if (part("menu")) {
        std::vector<const SoundServer*> chosen;
        for (const SoundServer& server : servers) chosen.push_back(&server);
        print_menu_times(chosen, 20);
    }
    if (part("keys"))
        for (const SoundServer& server : servers) print_key_to_sound(server);
    if (pulse && pulse->started() && part("reports"))
        for (const bool busy : {false, true})
            if (wanted(busy ? "busy" : "idle", "idle", "busy")) print_device_reports(pulse->server(), busy);
    return 0;
}

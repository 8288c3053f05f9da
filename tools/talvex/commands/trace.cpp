// trace: a program run with the tracing bridge in front of the real one.
// The tool puts the tracer's directory first in the program's library
// search, tells the tracer (by its TALVEX_TRACE_ variables) which bridge is
// the real one and where each process writes its lines, waits for the
// program, and then writes the lines of all its processes, merged by time,
// with the summary after them when asked.
//
// The wait is for every process of the program, also those that outlive
// it (the platform layer's run_program): a child that goes on after its
// parent has ended keeps its calls. Once the program has ended, the others
// are waited for as long as they run; after a second the tool says so, and
// an interrupt (or a request to end it) then stops the wait, with what was
// traced so far written and a line saying what was cut.
//
// Exit status: the program's (128 + N when signal N ended it); 125 when the
// trace could not be made or written (also when its standard stream is
// closed); 126 when the program could not be started, 127 when there is no
// such program; 2 for bad usage; 3 when no bridge library is named and none
// can be loaded.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "bridge_library.h"
#include "errors.h"
#include "options.h"
#include "output.h"
#include "platform.h"
#include "subcommand.h"
#include "talvex_trace_paths.h"
#include "trace_report.h"
#include "word_files.h"

namespace talvex_tool {

namespace {

namespace fs = std::filesystem;

constexpr int kTraceFailed = 125;
constexpr int kCannotRun = 126;
constexpr int kNoSuchProgram = 127;

// The trace could not be made or written (exit 125).
struct TraceFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string random_suffix() {
    std::random_device random;
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(random()));
    return text;
}

bool same_file(const fs::path &a, const fs::path &b) {
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    return !ec && same;
}

// Whether two files hold the same bytes.
bool same_content(const fs::path &a, const fs::path &b) {
    std::error_code ec;
    if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
    std::FILE *fa = platform::open_file(a, "rb");
    std::FILE *fb = platform::open_file(b, "rb");
    bool same = fa != nullptr && fb != nullptr;
    char ba[1 << 14], bb[1 << 14];
    while (same) {
        const std::size_t na = std::fread(ba, 1, sizeof ba, fa);
        const std::size_t nb = std::fread(bb, 1, sizeof bb, fb);
        same = na == nb && std::memcmp(ba, bb, na) == 0;
        if (na < sizeof ba) break;
    }
    if (fa != nullptr) std::fclose(fa);
    if (fb != nullptr) std::fclose(fb);
    return same;
}

// The tracing library of this talvex: in the build tree, or where the
// install put it.
fs::path tracer_library() {
    const fs::path here = platform::executable().parent_path();
    std::string looked;
    for (const char *dir : kTraceDirectories) {
        const fs::path candidate = here / fs::path(dir) / TALVEX_TRACE_FILE_NAME;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return fs::weakly_canonical(candidate, ec);
        looked += (looked.empty() ? "" : ", ") + candidate.parent_path().lexically_normal().string();
    }
    throw TraceFailure("the tracing bridge library " TALVEX_TRACE_FILE_NAME " is not where talvex looks for it (" +
                       looked + ")");
}

// The bridge library whose calls are traced: TALVEX_TRACE_BRIDGE when set,
// else the one this talvex runs on (a MissingLibrary when it has none).
fs::path real_bridge(const fs::path &tracer) {
    fs::path bridge;
    const auto named = platform::environment("TALVEX_TRACE_BRIDGE");
    if (named && !named->empty()) {
        bridge = *named;
    } else if (require_bridge_library(); !bridge_library().path.empty()) {
        bridge = bridge_library().path;
    } else {
        throw TraceFailure("cannot tell which bridge library this talvex runs on: name the one to trace in "
                           "TALVEX_TRACE_BRIDGE");
    }
    std::error_code ec;
    if (!fs::is_regular_file(bridge, ec)) throw TraceFailure("the bridge library " + bridge.string() + " is not there");
    if (same_file(bridge, tracer)) {
        throw TraceFailure("the bridge library to trace is the tracing library itself (" + bridge.string() +
                           "): name the real one in TALVEX_TRACE_BRIDGE");
    }
    return fs::absolute(bridge, ec);
}

// The directory in which each process of the program writes its trace.
fs::path make_trace_directory() {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) throw TraceFailure("no directory for temporary files: " + ec.message());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path dir = base / ("talvex-trace-" + random_suffix());
        if (fs::create_directory(dir, ec)) return dir;
        if (ec) throw TraceFailure("cannot create a directory in " + base.string() + ": " + ec.message());
    }
    throw TraceFailure("cannot find a free directory name in " + base.string());
}

constexpr const char *kProcessTracePrefix = "process-";

std::vector<fs::path> process_traces(const fs::path &dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kProcessTracePrefix, 0) == 0 && entry.is_regular_file(ec)) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void prepend_to_search(const fs::path &dir) {
    const char *variable = platform::library_search_variable();
    std::string value = dir.string();
    if (const auto before = platform::environment(variable); before && !before->empty()) {
        value += platform::library_search_separator() + *before;
    }
    platform::set_environment(variable, value);
}

bool interrupted() { return platform::InterruptWatch::signal() != 0; }

// Where the trace goes: the standard error, or --out by the tool's rule
// for the files it writes (FileSink).
class TraceOutput {
public:
    explicit TraceOutput(const std::string &out) {
        if (out.empty() && !platform::is_open(stderr)) {
            throw TraceFailure("cannot write the trace to the standard error: it is closed");
        }
        if (out == "-" && !platform::is_open(stdout)) {
            throw TraceFailure("cannot write the trace to the standard output: it is closed");
        }
        if (!out.empty()) sink_ = std::make_unique<FileSink>(out);
    }
    bool to_standard_output() const { return sink_ && sink_->is_standard_output(); }
    std::string name() const { return sink_ ? sink_->name() : "the standard error"; }
    void write(std::string_view bytes) {
        if (sink_) {
            sink_->write(bytes);
        } else if (std::fwrite(bytes.data(), 1, bytes.size(), stderr) != bytes.size()) {
            throw Failure("cannot write the standard error: " + std::string(std::strerror(errno)));
        }
    }
    void commit() {
        if (sink_) {
            sink_->commit();
        } else if (std::fflush(stderr) != 0) {
            throw Failure("cannot write the standard error: " + std::string(std::strerror(errno)));
        }
    }

private:
    std::unique_ptr<FileSink> sink_;
};

class Trace final : public Subcommand {
public:
    explicit Trace(CLI::App &command) : Subcommand(command) {
        add_json(command, json_, "Write JSON lines instead of text");
        command.add_option("-o,--out", out_,
                           "Write the trace to FILE (replaced only once the trace is complete; - for the standard "
                           "output); default: the standard error")
            ->type_name("FILE");
        command.add_flag("--summary", summary_,
                         "End with a table per operation: calls, failures by status, total and median time");
        command.add_option("COMMAND", command_, "The program to run, and its arguments, after --")
            ->required()
            ->type_name("-- COMMAND [ARGS...]");
    }

    const char *notes() const override {
        return "The trace is written once the program and every process it started have ended; an interrupt "
               "stops the wait for those that go on after the program.";
    }

    const char *exit_status() const override {
        return "Exit status: the program's own (128 + N when signal N ended it); 125 when the trace could not be "
               "made or written (its standard stream closed too); 126 when the program could not be started (it "
               "is there but cannot be run: not executable, a directory), 127 when there is no such program; 2 "
               "for bad usage; 3 when TALVEX_TRACE_BRIDGE names no bridge library and none can be loaded.";
    }

    // The program needs the boards, not the tool: only the bridge library
    // to trace, when TALVEX_TRACE_BRIDGE does not name it.
    bool needs_boards() const override { return false; }

    int run() override {
        try {
            return trace();
        } catch (const TraceFailure &e) {
            std::fprintf(stderr, "talvex trace: %s\n", e.what());
        } catch (const Failure &e) {
            std::fprintf(stderr, "talvex trace: %s\n", e.what());
        }
        // A trace for the standard output that could not be written there
        // has been told, with its own status.
        if (to_standard_output_) output_failure_told();
        return kTraceFailed;
    }

private:
    int trace() {
        // A signal to end the tool (InterruptWatch) from here on stops the
        // work between two steps, and the output's temporary file goes.
        // While the program runs, an interrupt from the terminal reaches it,
        // and a signal to end is passed on to it (run_program).
        const platform::InterruptWatch watch;
        // First, so that an --out that cannot be written runs no program.
        TraceOutput output(out_);
        to_standard_output_ = output.to_standard_output();
        const fs::path tracer = tracer_library();
        const fs::path bridge = real_bridge(tracer);

        const auto program = platform::find_program(command_.front());
        if (!program) {
            std::fprintf(stderr, "talvex trace: %s: no such program\n", command_.front().c_str());
            return kNoSuchProgram;
        }
        if (platform::program_directory_first()) {
            // Windows looks beside the program before anywhere else: a bridge
            // library there is the one it loads, unless it is the tracer.
            const fs::path beside = program->parent_path() / TALVEX_BRIDGE_FILE_NAME;
            std::error_code ec;
            if (fs::exists(beside, ec) && !same_content(beside, tracer)) {
                throw TraceFailure(program->string() + " has a " TALVEX_BRIDGE_FILE_NAME
                                   " of its own beside it, which Windows loads before any other: put the tracing " +
                                   tracer.filename().string() + " from " + tracer.parent_path().string() +
                                   " there in its place, with the real one elsewhere, and run this again");
            }
        }

        if (interrupted()) {
            throw Interrupted(platform::InterruptWatch::signal(),
                              std::string("trace interrupted by ") +
                                  platform::signal_name(platform::InterruptWatch::signal()) +
                                  " before the program started");
        }
        const fs::path dir = make_trace_directory();
        prepend_to_search(tracer.parent_path());
        platform::set_environment("TALVEX_TRACE_BRIDGE", bridge.string());
        platform::set_environment("TALVEX_TRACE_FILE", (dir / (std::string(kProcessTracePrefix) + "%p")).string());
        platform::set_environment("TALVEX_TRACE_FORMAT", json_ ? "json" : "text");
        const auto now =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
        platform::set_environment("TALVEX_TRACE_START", std::to_string(now.count()));

        const platform::ProgramEnd end = platform::run_program(*program, command_, [&] {
            std::fprintf(stderr,
                         "talvex trace: %s has ended; waiting for the processes it started, which go on (an interrupt "
                         "stops the wait)\n",
                         command_.front().c_str());
        });
        if (!end.started) {
            std::error_code ignored;
            fs::remove(dir, ignored);
            std::fprintf(stderr, "talvex trace: cannot run %s: %s\n", program->string().c_str(), end.error.c_str());
            return end.not_found ? kNoSuchProgram : kCannotRun;
        }

        const std::vector<fs::path> files = process_traces(dir);
        if (files.empty()) {
            std::fprintf(stderr,
                         "talvex trace: no bridge call was traced: %s made none, or did not look for its bridge "
                         "library through %s\n",
                         command_.front().c_str(), platform::library_search_variable());
        }
        // A signal now stops the writing; an unfinished file is removed, and
        // an earlier one stays as it was.
        TraceSummary summary;
        try {
            std::string error;
            if (!merge_traces(files, [&](std::string_view line) { output.write(line); }, summary, error,
                              interrupted)) {
                throw TraceFailure(error);
            }
            if (interrupted()) {
                throw Interrupted(platform::InterruptWatch::signal(),
                                  std::string("trace interrupted by ") +
                                      platform::signal_name(platform::InterruptWatch::signal()) +
                                      "; the trace of each process is left in " + dir.string());
            }
            if (summary_) output.write(json_ ? summary.json() : summary.text());
            output.commit();
            // The program loaded the tracer, and made no call through it.
            if (!files.empty() && summary.calls() == 0 && summary.notifications() == 0) {
                std::fprintf(stderr, "talvex trace: no bridge call was traced: %s made none\n",
                             command_.front().c_str());
            }
        } catch (const Failure &e) {
            throw TraceFailure(std::string(e.what()) + "; the trace of each process is left in " + dir.string());
        } catch (const TraceFailure &e) {
            throw TraceFailure(std::string(e.what()) + "; the trace of each process is left in " + dir.string());
        }
        if (end.others_left != 0) {
            // Those still running write on into their files.
            std::fprintf(stderr,
                         "talvex trace: stopped waiting for the processes that %s started (%s): the calls they make "
                         "from now on are not in this trace; the trace of each process is left in %s\n",
                         command_.front().c_str(), platform::signal_name(end.others_left), dir.string().c_str());
            return end.status;
        }
        std::error_code ignored;
        for (const fs::path &file : files) fs::remove(file, ignored);
        fs::remove(dir, ignored);  // only when nothing else was put there
        return end.status;
    }

    bool json_ = false;
    std::string out_;
    bool to_standard_output_ = false;
    bool summary_ = false;
    std::vector<std::string> command_;
};

}  // namespace

std::unique_ptr<Subcommand> make_trace_subcommand(CLI::App &tool) {
    return define<Trace>(tool, "trace",
                         "Run a program with every bridge call it makes traced: each call's arguments, records, "
                         "status and time, and each interrupt notification; the trace is written when the program "
                         "has ended");
}

}  // namespace talvex_tool

// talvex trace: a program run with the tracing bridge in front of the real
// one. The tool puts the tracer's directory first in the program's library
// search, tells the tracer (by its TALVEX_TRACE_ variables) which bridge is
// the real one and where each process writes its lines, waits for the
// program, and then writes the lines of all its processes, merged by time,
// with the summary after them when asked.
//
// Exit status: the program's (128 + N when signal N ended it); 125 when the
// trace could not be made or written; 126 when the program could not be
// started, 127 when there is no such program; 2 for bad usage.
#include "trace_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "errors.h"
#include "talvex_trace_paths.h"
#include "trace_platform.h"
#include "trace_report.h"

namespace talvex_tool {

namespace fs = std::filesystem;

namespace {

constexpr int kTraceFailed = 125;
constexpr int kCannotRun = 126;
constexpr int kNoSuchProgram = 127;

struct TraceOptions {
    bool json = false;
    std::string out;  // empty: the standard error
    bool summary = false;
    std::vector<std::string> command;
};
TraceOptions g_trace;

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
    std::FILE *fa = trace_platform::open_file(a, "rb");
    std::FILE *fb = trace_platform::open_file(b, "rb");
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
    const fs::path here = trace_platform::executable().parent_path();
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
// else the one this talvex runs on.
fs::path real_bridge(const fs::path &tracer) {
    fs::path bridge;
    const auto named = trace_platform::environment("TALVEX_TRACE_BRIDGE");
    if (named && !named->empty()) {
        bridge = *named;
    } else if (const auto loaded = trace_platform::loaded_bridge_library()) {
        bridge = *loaded;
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

// A path with its symbolic links followed, also to a file that is not there
// yet.
fs::path resolve_links(fs::path path) {
    for (int depth = 0; depth < 40; ++depth) {
        std::error_code ec;
        if (!fs::is_symlink(path, ec)) return path;
        const fs::path target = fs::read_symlink(path, ec);
        if (ec) return path;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

// Where the trace goes: the standard error (no --out), the standard output
// ("-"), a file that is not a regular one (written as it is: a FIFO, a
// device), or a regular file, new or replaced, which is written under a
// temporary name beside it and renamed when complete: an interrupted or
// failed write leaves it as it was.
class Destination {
public:
    explicit Destination(const std::string &out) : named_(out) {
        if (out.empty() || out == "-") return;
        target_ = resolve_links(fs::path(out));
        std::error_code ec;
        const fs::file_status status = fs::status(target_, ec);
        if (fs::is_directory(status)) throw UsageError("--out: " + out + " is a directory");
        if (fs::exists(status) && !fs::is_regular_file(status)) {
            in_place_ = true;
            return;
        }
        fs::path dir = target_.parent_path();
        if (dir.empty()) dir = ".";
        if (!fs::is_directory(dir, ec)) throw UsageError("--out: " + out + ": no directory " + dir.string());
    }
    ~Destination() {
        if (file_ != nullptr && file_ != stdout && file_ != stderr) std::fclose(file_);
        if (!temporary_.empty()) {
            trace_platform::keep_on_interrupt();
            std::error_code ignored;
            fs::remove(temporary_, ignored);
        }
    }
    Destination(const Destination &) = delete;
    Destination &operator=(const Destination &) = delete;

    std::string name() const { return named_.empty() ? "the standard error" : named_ == "-" ? "the standard output" : named_; }

    std::FILE *open() {
        if (named_.empty()) return file_ = stderr;
        if (named_ == "-") return file_ = stdout;
        if (in_place_) {
            file_ = trace_platform::open_file(target_, "wb");
            if (file_ == nullptr) throw TraceFailure("cannot write " + named_ + ": " + std::strerror(errno));
            return file_;
        }
        for (int attempt = 0; attempt < 100 && temporary_.empty(); ++attempt) {
            fs::path candidate = target_;
            candidate += "." + random_suffix() + ".part";
            std::error_code ec;
            if (!fs::exists(candidate, ec) && !ec) temporary_ = candidate;
        }
        if (temporary_.empty()) throw TraceFailure("cannot find a free temporary name beside " + target_.string());
        trace_platform::remove_on_interrupt(temporary_);
        file_ = trace_platform::open_file(temporary_, "wb");
        if (file_ == nullptr) {
            const std::string why = std::strerror(errno);
            trace_platform::keep_on_interrupt();
            temporary_.clear();
            throw TraceFailure("cannot create " + named_ + ": " + why);
        }
        return file_;
    }

    void commit() {
        if (std::fflush(file_) != 0) throw TraceFailure("cannot write " + name() + ": " + std::strerror(errno));
        if (file_ == stdout || file_ == stderr) return;
        const int closed = std::fclose(file_);
        file_ = nullptr;
        if (closed != 0) throw TraceFailure("cannot write " + name() + ": " + std::strerror(errno));
        if (temporary_.empty()) return;
        std::error_code ec;
        fs::rename(temporary_, target_, ec);
        if (ec) throw TraceFailure("cannot rename " + temporary_.string() + " to " + target_.string() + ": " + ec.message());
        trace_platform::keep_on_interrupt();
        temporary_.clear();
    }

private:
    std::string named_;
    fs::path target_;
    bool in_place_ = false;
    fs::path temporary_;
    std::FILE *file_ = nullptr;
};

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
    const char *variable = trace_platform::library_search_variable();
    std::string value = dir.string();
    if (const auto before = trace_platform::environment(variable); before && !before->empty()) {
        value += trace_platform::library_search_separator() + *before;
    }
    trace_platform::set_environment(variable, value);
}

int trace(const TraceOptions &options) {
    Destination destination(options.out);
    const fs::path tracer = tracer_library();
    const fs::path bridge = real_bridge(tracer);

    const auto program = trace_platform::find_program(options.command.front());
    if (!program) {
        std::fprintf(stderr, "talvex trace: %s: no such program\n", options.command.front().c_str());
        return kNoSuchProgram;
    }
    if (trace_platform::program_directory_first()) {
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

    const fs::path dir = make_trace_directory();
    prepend_to_search(tracer.parent_path());
    trace_platform::set_environment("TALVEX_TRACE_BRIDGE", bridge.string());
    trace_platform::set_environment("TALVEX_TRACE_FILE", (dir / (std::string(kProcessTracePrefix) + "%p")).string());
    trace_platform::set_environment("TALVEX_TRACE_FORMAT", options.json ? "json" : "text");
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    trace_platform::set_environment("TALVEX_TRACE_START", std::to_string(now.count()));

    const trace_platform::ProgramEnd end = trace_platform::run_program(*program, options.command);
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
                     options.command.front().c_str(), trace_platform::library_search_variable());
    }
    TraceSummary summary;
    try {
        std::FILE *out = destination.open();
        std::string error;
        if (!merge_traces(files, out, summary, error)) throw TraceFailure("cannot write " + destination.name() + ": " + error);
        if (options.summary) {
            const std::string table = options.json ? summary.json() : summary.text();
            if (std::fwrite(table.data(), 1, table.size(), out) != table.size()) {
                throw TraceFailure("cannot write " + destination.name() + ": " + std::strerror(errno));
            }
        }
        destination.commit();
    } catch (const TraceFailure &e) {
        throw TraceFailure(std::string(e.what()) + "; the trace of each process is left in " + dir.string());
    }
    std::error_code ignored;
    for (const fs::path &file : files) fs::remove(file, ignored);
    fs::remove(dir, ignored);  // only when nothing else was put there
    return end.status;
}

}  // namespace

CLI::App *add_trace_command(CLI::App &app) {
    CLI::App *command = app.add_subcommand(
        "trace", "Run a program with every bridge call it makes traced: each call's arguments, records, status and "
                 "time, and each interrupt notification; the trace is written when the program has ended");
    command->add_flag("--json", g_trace.json, "Write JSON lines instead of text");
    command->add_option("-o,--out", g_trace.out,
                        "Write the trace to FILE (replaced only once the trace is complete; - for the standard "
                        "output); default: the standard error")
        ->type_name("FILE");
    command->add_flag("--summary", g_trace.summary,
                      "End with a table per operation: calls, failures by status, total and median time");
    command->add_option("COMMAND", g_trace.command, "The program to run, and its arguments, after --")
        ->required()
        ->type_name("-- COMMAND [ARGS...]");
    command->footer([] {
        return std::string("Exit status: the program's own (128 + N when signal N ended it); 125 when the trace "
                           "could not be made or written; 126 when the program could not be started, 127 when "
                           "there is no such program; 2 for bad usage.");
    });
    return command;
}

int run_trace(const Options &) {
    try {
        return trace(g_trace);
    } catch (const TraceFailure &e) {
        std::fprintf(stderr, "talvex trace: %s\n", e.what());
        return kTraceFailed;
    }
}

}  // namespace talvex_tool

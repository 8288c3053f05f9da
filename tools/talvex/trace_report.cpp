/*
 * Merges the trace files of several processes into one stream ordered by time and counts what
 * passes through. merge_traces() keeps one LineSource and one current line per file, repeatedly
 * hands on the line with the smallest time and feeds its entry to a TraceSummary. The summary
 * groups calls by operation in operations_, and text() and json() both walk the list that
 * operations() builds, so the two reports share one order. All figures are worked out when asked
 * for, from what add() has collected so far.
 */
#include "trace_report.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "json.h"
#include "platform.h"
#include "plxsim.h"

namespace talvex_tool {

namespace {

// Each name in the PLXSIM_OPERATIONS list becomes a string literal and a comma, so the array
// follows that list without being kept by hand.
#define TALVEX_OPERATION_NAME(name) #name,
constexpr const char *kOperationOrder[] = {PLXSIM_OPERATIONS(TALVEX_OPERATION_NAME)};
#undef TALVEX_OPERATION_NAME

// 512 gives "0x200". Eight hex digits, the prefix and the terminator need 11 of the 16 bytes.
std::string hex_status(std::uint32_t status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(status));
    return text;
}

// Microseconds with three decimals.
std::string micros(std::uint64_t ns) {
    // 1234567 ns gives "1234.567" and 5 ns gives "0.005". The largest 64-bit value needs 22 bytes
    // with its terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%03u", static_cast<unsigned long long>(ns / 1000u),
                  static_cast<unsigned>(ns % 1000u));
    return text;
}

std::string plural(std::uint64_t n, const char *noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// The complete lines of one trace file, one after the other.
class LineSource {
public:
    // The source borrows the file: whoever opened it closes it, and not before the last next().
    explicit LineSource(std::FILE *file) : file_(file) {}

    // The next intact line, without its line feed; false at the end, where
    // an unterminated rest is left out. `failed` tells a read error.
    bool next(std::string &line) {
        for (;;) {
            const std::size_t end = buffer_.find('\n', start_);
            if (end != std::string::npos) {
                line.assign(buffer_, start_, end - start_);
                start_ = end + 1;
                // A line that fails the check is skipped without a word, and the search goes on
                // behind it.
                if (talvex_trace::intact(line)) return true;
                continue;
            }
            if (eof_) return false;
            // Consumed text is dropped only here, when no complete line is left, so handing out a
            // line moves no memory. What stays is the start of a line whose end comes with the
            // next chunk.
            buffer_.erase(0, start_);
            start_ = 0;
            char chunk[1 << 16];
            const std::size_t n = std::fread(chunk, 1, sizeof chunk, file_);
            // fread comes back short only at the end or on an error. The bytes it did get are
            // still appended, so the complete lines among them are handed out before next()
            // returns false.
            if (n < sizeof chunk) {
                eof_ = true;
                failed_ = std::ferror(file_) != 0;
            }
            buffer_.append(chunk, n);
        }
    }
    bool failed() const { return failed_; }

private:
    std::FILE *file_;
    std::string buffer_;
    std::size_t start_ = 0;
    bool eof_ = false;
    bool failed_ = false;
};

// unique_ptr does not call its deleter on a null pointer, so a file that failed to open never
// reaches fclose.
struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

}  // namespace

std::uint64_t OperationCalls::median_ns() const {
    if (durations_ns.empty()) return 0;
    std::vector<std::uint64_t> sorted = durations_ns;
    // The index is rounded down: 5 durations take index 2, 4 durations take index 1. nth_element
    // puts just that one in its place, which is cheaper than a full sort, and works on a copy
    // because the method is const.
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>((sorted.size() - 1) / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    return *middle;
}

void TraceSummary::add(const talvex_trace::Entry &entry) {
    if (entry.kind == talvex_trace::Entry::Kind::notification) {
        ++notifications_;
        return;
    }
    auto found = operations_.find(entry.call);
    // The lookup works on the entry's own text; a std::string key is made only for the first call
    // of an operation.
    if (found == operations_.end()) found = operations_.emplace(std::string(entry.call), OperationCalls{}).first;
    OperationCalls &calls = found->second;
    ++calls.calls;
    if (entry.status != 0x200) {
        // failures and names get their keys together. The reports rely on this when they fetch a
        // name with at(), which throws on a missing key. The first name seen for a status is kept.
        ++calls.failures[entry.status];
        if (calls.names.count(entry.status) == 0) calls.names.emplace(entry.status, std::string(entry.status_name));
    }
    calls.total_ns += entry.duration_ns;
    calls.durations_ns.push_back(entry.duration_ns);
}

std::uint64_t TraceSummary::calls() const {
    std::uint64_t n = 0;
    for (const auto &[name, calls] : operations_) n += calls.calls;
    return n;
}

std::uint64_t TraceSummary::failed() const {
    std::uint64_t n = 0;
    for (const auto &[name, calls] : operations_) {
        for (const auto &[status, count] : calls.failures) n += count;
    }
    return n;
}

// The pointers lead into operations_, so they hold only as long as this summary does. Later add()
// calls leave them valid, since a map does not move its elements, but operations new since then
// are missing from the list.
std::vector<std::pair<std::string, const OperationCalls *>> TraceSummary::operations() const {
    std::vector<std::pair<std::string, const OperationCalls *>> out;
    for (const char *name : kOperationOrder) {
        if (const auto found = operations_.find(std::string_view(name)); found != operations_.end()) {
            out.emplace_back(found->first, &found->second);
        }
    }
    for (const auto &[name, calls] : operations_) {
        const bool listed = std::any_of(std::begin(kOperationOrder), std::end(kOperationOrder),
                                        [&](const char *known) { return name == known; });
        if (!listed) out.emplace_back(name, &calls);
    }
    return out;
}

std::string TraceSummary::text() const {
    std::string out = "summary: " + plural(calls(), "call") + ", " + std::to_string(failed()) + " failed, " +
                      plural(notifications_, "notification") + "\n";
    // snprintf cuts a row that does not fit. The list of failures has no fixed bound, so it is
    // appended to the string directly instead of going through this buffer.
    char row[256];
    std::snprintf(row, sizeof row, "%-30s %8s %14s %12s  %s\n", "operation", "calls", "total us", "median us",
                  "failures by status");
    out += row;
    for (const auto &[name, calls] : operations()) {
        std::string failures;
        for (const auto &[status, count] : calls->failures) {
            if (!failures.empty()) failures += ", ";
            failures += std::to_string(count) + " x " + hex_status(status) + " (" + calls->names.at(status) + ")";
        }
        std::snprintf(row, sizeof row, "%-30s %8llu %14s %12s  ", name.c_str(),
                      static_cast<unsigned long long>(calls->calls), micros(calls->total_ns).c_str(),
                      micros(calls->median_ns()).c_str());
        out += row;
        out += failures.empty() ? "-" : failures;
        out += "\n";
    }
    return out;
}

std::string TraceSummary::json() const {
    std::string out;
    for (const auto &[name, calls] : operations()) {
        // The status is written as a decimal number here, while text() shows it in hex. An
        // operation without failures gets an empty array.
        out += "{\"summary\":{\"call\":" + json_string(name) + ",\"calls\":" + std::to_string(calls->calls) +
               ",\"failures\":[";
        bool first = true;
        for (const auto &[status, count] : calls->failures) {
            out += first ? "" : ",";
            first = false;
            out += "{\"status\":" + std::to_string(status) + ",\"status_name\":" +
                   json_string(calls->names.at(status)) + ",\"calls\":" + std::to_string(count) + "}";
        }
        out += "],\"total_ns\":" + std::to_string(calls->total_ns) +
               ",\"median_ns\":" + std::to_string(calls->median_ns()) + "}}\n";
    }
    out += "{\"summary\":{\"calls\":" + std::to_string(calls()) + ",\"failed\":" + std::to_string(failed()) +
           ",\"notifications\":" + std::to_string(notifications_) + "}}\n";
    return out;
}

bool merge_traces(const std::vector<std::filesystem::path> &files, const std::function<void(std::string_view)> &write,
                  TraceSummary &summary, std::string &error, bool (*stop)()) {
    // source reads through the raw pointer that file owns. Moving a Head into the vector leaves
    // the FILE itself where it is, so that pointer stays good.
    struct Head {
        std::unique_ptr<std::FILE, FileCloser> file;
        std::unique_ptr<LineSource> source;
        std::string line;
        std::uint64_t time_ns = 0;
        bool live = false;
        std::filesystem::path path;
    };
    std::vector<Head> heads;
    heads.reserve(files.size());
    // A line that cannot be parsed takes the time of the line before it in its file, or 0 if it is
    // the first, and so follows its predecessor closely instead of holding up the file.
    auto advance = [&](Head &head) {
        head.live = head.source->next(head.line);
        if (!head.live) return;
        // A line that is no line of a trace keeps the place it has.
        if (const auto entry = talvex_trace::read_line(head.line)) head.time_ns = entry->time_ns;
    };
    for (const auto &path : files) {
        Head head;
        head.path = path;
        head.file.reset(platform::open_file(path, "rb"));
        if (!head.file) {
            error = "cannot read " + path.string() + ": " + std::strerror(errno);
            return false;
        }
        head.source = std::make_unique<LineSource>(head.file.get());
        advance(head);
        heads.push_back(std::move(head));
    }
    for (;;) {
        if (stop != nullptr && stop()) return true;
        Head *earliest = nullptr;
        for (Head &head : heads) {
            // The strict comparison gives equal times to the file named first: with time 5 at the
            // head of files 0 and 1, file 0 goes first.
            if (head.live && (earliest == nullptr || head.time_ns < earliest->time_ns)) earliest = &head;
        }
        if (earliest == nullptr) break;
        // The entry is parsed before the line feed goes back on, in the same form that advance()
        // parsed. Lines that do not parse are still written but not counted.
        if (const auto entry = talvex_trace::read_line(earliest->line)) summary.add(*entry);
        earliest->line += '\n';
        write(earliest->line);
        advance(*earliest);
    }
    // A read error only ends the lines of its own file. The others are merged to their end first,
    // so `write` has had everything readable by the time false is returned.
    for (const Head &head : heads) {
        if (head.source->failed()) {
            error = "cannot read " + head.path.string();
            return false;
        }
    }
    return true;
}

}  // namespace talvex_tool

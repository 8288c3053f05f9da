// The lines of a trace, in both forms, and the one reader of them.
//
// Text, for a person: one line per bridge call, strace-like,
//
//     0.001234 4321/4321 PlxPci_PciBarSpaceRead(device=01.04, bar=2, offset=0x0, bytes=4, access=2, local=0) = 0x200 (success) -> value=0x00008000 <0.412 us>
//
// the time since the trace began in seconds, process/thread, the operation
// with every argument (records decoded in braces), " = " and the status
// with its name, " -> " and what the call gave back, and its duration. An
// interrupt notification that the tracer relays is a line of its own,
// "notification(...)".
//
// JSON, for tools: one object per line, the same content with the numbers
// in decimal:
//
//     {"time_ns":1234000,"process":4321,"thread":4321,"call":"PlxPci_PciBarSpaceRead","args":{...},
//      "status":512,"status_name":"success","out":{"value":32768},"duration_ns":412}
//     {"time_ns":...,"process":...,"thread":...,"notification":{"device":{...},"sources":64,"event":261}}
//
// A trace file of a process that died may end in a line it was writing and
// in zero bytes; for_each_line() hands on the complete lines only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace talvex_trace {

enum class Format { text, json };

// One line, built in a buffer of its own: no allocation, no locale.
class Line {
public:
    static constexpr std::size_t kCapacity = 2048;

    explicit Line(Format format) : format_(format) {}

    bool text() const { return format_ == Format::text; }

    // The start of a call's line; its arguments follow.
    void call(std::uint64_t time_ns, std::uint64_t process, std::uint64_t thread, std::string_view operation);
    // The start of a notification's line; its fields follow.
    void notification(std::uint64_t time_ns, std::uint64_t process, std::uint64_t thread);

    // Fields of the group now open (the arguments, the results, a record).
    void decimal(std::string_view name, std::uint64_t value);
    // Hexadecimal in text, at least `digits` digits; decimal in JSON.
    void hex(std::string_view name, std::uint64_t value, int digits = 0);
    void null(std::string_view name);
    // A value given as text: as it stands in text, a JSON string in JSON.
    void word(std::string_view name, std::string_view value);
    // Bytes as numbers: "0x13 0x60 0x00" in text, [19,96,0] in JSON.
    void bytes(std::string_view name, const std::uint8_t *data, std::size_t size);
    void begin_record(std::string_view name);
    void end_record();
    // Text only: a remark after the last value, like " (local to host)".
    void note(std::string_view remark);

    // Ends the arguments with the call's status; what the call gave back
    // follows.
    void status(std::uint32_t value, std::string_view name);
    // Ends a call's line.
    void finish(std::uint64_t duration_ns);
    // Ends a notification's line.
    void finish();

    // The line with its line feed; false when it had to be cut short.
    std::string_view view() const { return {buffer_, size_}; }
    bool complete() const { return !overflow_; }

private:
    void put(std::string_view text);
    void put(char c);
    void put_decimal(std::uint64_t value);
    void put_hex(std::uint64_t value, int digits);
    void put_json_string(std::string_view text);
    void begin(std::uint64_t time_ns, std::uint64_t process, std::uint64_t thread);
    void field(std::string_view name);
    void open_group(char text_open);
    void close_group(char text_close);

    Format format_;
    char buffer_[kCapacity];
    std::size_t size_ = 0;
    bool overflow_ = false;
    // Per open group: whether it holds a field.
    bool has_field_[8] = {};
    int depth_ = 0;
    std::size_t results_start_ = 0;  // where " -> " or ,"out":{ began
};

// What a tool needs of a line: when, where, which call and how it ended.
struct Entry {
    enum class Kind { call, notification };
    Kind kind = Kind::call;
    std::uint64_t time_ns = 0;
    std::uint64_t process = 0;
    std::uint64_t thread = 0;
    std::string_view call;  // the operation; empty for a notification
    std::uint32_t status = 0;
    std::string_view status_name;  // as the line names it
    std::uint64_t duration_ns = 0;
};

// Reads a line of either form (without its line feed); none when it is not
// a line of a trace.
std::optional<Entry> read_line(std::string_view line);

// A line between two line feeds that its writer finished: a line cut short
// by the death of its process holds a zero byte (its first byte, at least).
inline bool intact(std::string_view line) { return line.find('\0') == std::string_view::npos; }

// Hands each complete line of a trace's bytes, without its line feed, to
// `take`: the lines that are not intact, and the unterminated rest (a zero
// tail), are left out.
template <typename Take>
void for_each_line(std::string_view data, Take &&take) {
    std::size_t start = 0;
    while (start < data.size()) {
        const std::size_t end = data.find('\n', start);
        if (end == std::string_view::npos) return;
        const std::string_view line = data.substr(start, end - start);
        if (intact(line)) take(line);
        start = end + 1;
    }
}

}  // namespace talvex_trace

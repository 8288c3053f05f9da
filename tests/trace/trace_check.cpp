// Checks of the traces that the scenarios of scenario.cmake made, in the
// directory named by TALVEX_TRACE_TEST_WORK: each scenario runs one group
// of these tests (--gtest_filter=Group.*) on the files it wrote.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "line_format.h"
#include "plxsim.h"
#include "talvex_bridge_operations.h"

namespace {

// ---- Just enough JSON to read the trace's lines ----------------------------------

struct Json {
    // The type missing stands for a key that is not there, as distinct from a null that is written
    // in the line.
    enum class Type { missing, null, number, string, boolean, object, array };
    Type type = Type::missing;
    // Also holds a boolean, as 1 or 0. The parser knows unsigned whole numbers alone.
    std::uint64_t number = 0;
    std::string text;
    // Kept in the order of the line; with a key given twice, a lookup finds the first.
    std::vector<std::pair<std::string, Json>> members;
    std::vector<Json> items;

    // An unknown key gives a shared empty value instead of an error, so lookups can be chained:
    // line["out"]["device"]["bus"] works even without "out". The price is that an absent number
    // reads as 0 and an absent text as empty; a check has to ask for the type where that matters.
    const Json &operator[](std::string_view key) const {
        static const Json missing;
        for (const auto &[name, value] : members) {
            if (name == key) return value;
        }
        return missing;
    }
    // A member whose value is null counts as present.
    bool has(std::string_view key) const { return (*this)[key].type != Type::missing; }
};

// A recursive descent over one line, one function per kind of token, with pos_ as the shared place
// in the text. It holds a view, so the text must outlive it, and pos_ is not reset, so a parser
// serves for one parse().
class JsonParser {
public:
    explicit JsonParser(std::string_view text) : text_(text) {}
    // The value must fill the whole text: anything but blanks behind it makes the line invalid, so
    // two objects run together are refused.
    bool parse(Json &out) {
        if (!value(out)) return false;
        space();
        return pos_ == text_.size();
    }

private:
    void space() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r')) ++pos_;
    }
    // Skips blanks first and moves past the character only if it is the one asked for, so callers
    // can try one after the other, such as a comma and then the closing brace.
    bool eat(char c) {
        space();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool string(std::string &out) {
        if (!eat('"')) return false;
        while (pos_ < text_.size() && text_[pos_] != '"') {
            // Steps over the backslash so that the byte behind it is taken as it is; an escaped
            // quote thus does not end the string.
            if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) ++pos_;
            out += text_[pos_++];
        }
        // The loop also stops at the end of the text, where this fails: a string that is not
        // closed makes the line invalid.
        return eat('"');
    }
    bool value(Json &out) {
        space();
        if (pos_ >= text_.size()) return false;
        const char c = text_[pos_];
        if (c == '{') {
            ++pos_;
            out.type = Json::Type::object;
            // The empty object is handled first, since the loop below expects at least one member
            // and would refuse the brace.
            if (eat('}')) return true;
            do {
                std::string key;
                Json member;
                // A member is a complete value again, so objects and arrays nest through this
                // call. Any failure inside ends the whole parse.
                if (!string(key) || !eat(':') || !value(member)) return false;
                out.members.emplace_back(std::move(key), std::move(member));
            } while (eat(','));
            return eat('}');
        }
        if (c == '[') {
            ++pos_;
            out.type = Json::Type::array;
            if (eat(']')) return true;
            do {
                Json item;
                if (!value(item)) return false;
                out.items.push_back(std::move(item));
            } while (eat(','));
            return eat(']');
        }
        if (c == '"') {
            out.type = Json::Type::string;
            return string(out.text);
        }
        for (const auto &[word, type] : {std::pair{"null", Json::Type::null}, std::pair{"true", Json::Type::boolean},
                                         std::pair{"false", Json::Type::boolean}}) {
            // Near the end of the text substr() gives a shorter piece, which is then unequal, so
            // no length check is needed.
            if (text_.substr(pos_, std::string_view(word).size()) == word) {
                pos_ += std::string_view(word).size();
                out.type = type;
                // True becomes 1; false and null become 0 and differ by their type.
                out.number = std::string_view(word) == "true";
                return true;
            }
        }
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        // No digit, so no value known here. A minus sign ends up here too, and a fraction such as
        // 1.5 is read as 1 and then fails at the point, where the caller expects a comma or a
        // closing mark.
        if (pos_ == start) return false;
        out.type = Json::Type::number;
        // A number beyond 64 bits makes stoull throw, which googletest reports as a failure of the
        // test.
        out.number = std::stoull(std::string(text_.substr(start, pos_ - start)));
        return true;
    }
    std::string_view text_;
    std::size_t pos_ = 0;
};

// ---- The files of a scenario --------------------------------------------------------

std::string work_file(const std::string &name) {
    // Without the variable the files are sought in the current directory.
    const char *work = std::getenv("TALVEX_TRACE_TEST_WORK");
    return std::string(work != nullptr ? work : ".") + "/" + name;
}

std::string read_file(const std::string &name) {
    std::ifstream in(work_file(name), std::ios::binary);
    // Does not stop the test: a file that is not there is reported and then read as empty. Callers
    // that index into the result need their own check.
    EXPECT_TRUE(in) << "no " << work_file(name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // A program's output may have Windows line ends; without this the carriage return would
        // become part of the last word.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// A JSON trace: its call lines, its notification lines, its summary lines.
struct JsonTrace {
    std::vector<Json> calls;
    std::vector<Json> notifications;
    std::vector<Json> summary;

    // Sorts the lines by the member that marks their kind and keeps the file's order within a
    // kind. A line that does not parse, or is of no known kind, fails the test that reads the
    // trace.
    explicit JsonTrace(const std::string &file) {
        for (const std::string &line : lines_of(read_file(file))) {
            Json json;
            EXPECT_TRUE(JsonParser(line).parse(json)) << "not JSON: " << line;
            if (json.has("call")) {
                calls.push_back(std::move(json));
            } else if (json.has("notification")) {
                notifications.push_back(std::move(json));
            } else if (json.has("summary")) {
                summary.push_back(std::move(json));
            } else {
                ADD_FAILURE() << "neither a call, a notification nor a summary: " << line;
            }
        }
    }
    // The pointers lead into calls, so they stay valid as long as the trace lives unchanged, even
    // after the returned vector is gone. Tests rely on this when they keep *of(...).at(0).
    std::vector<const Json *> of(std::string_view op) const {
        std::vector<const Json *> out;
        for (const Json &call : calls) {
            if (call["call"].text == op) out.push_back(&call);
        }
        return out;
    }
    std::vector<std::string> operations() const {
        std::vector<std::string> out;
        for (const Json &call : calls) out.push_back(call["call"].text);
        return out;
    }
    // The summary's calls of `op`; 0 when it has no line for it.
    std::uint64_t summary_calls(std::string_view op) const {
        for (const Json &line : summary) {
            // The overall line has no "call" member, so its name reads as empty and it matches no
            // operation.
            if (line["summary"]["call"].text == op) return line["summary"]["calls"].number;
        }
        return 0;
    }
};

// Reads a number of up to 8 bytes out of a record, lowest byte first: 00 00 02 00 with width 4
// gives 0x02 << 16 = 131072. Places past the end count as zero.
std::uint64_t little_endian(const std::vector<std::uint8_t> &bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    // Widened before the shift, as a shift by 32 or more would not fit an int.
    for (std::size_t i = 0; i < width && at + i < bytes.size(); ++i) value |= std::uint64_t{bytes[at + i]} << (8 * i);
    return value;
}

std::vector<std::uint8_t> from_hex(const std::string &hex) {
    std::vector<std::uint8_t> bytes;
    // Two digits make a byte, so "1360" gives 0x13, 0x60; a single digit left at the end is
    // ignored.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// The list macro applies this to the operations' names. The comma belongs to the macro's text, and
// the one left at the end is allowed in an initializer list.
#define CHECK_NAME(name) #name,
const std::vector<std::string> kOperations = {TALVEX_BRIDGE_OPERATIONS(CHECK_NAME)};
#undef CHECK_NAME

constexpr std::uint64_t kSuccess = 0x200;

// What the probe printed: its "sees" and "counts" lines, its records, the
// simulator's counts after each step.
struct ProbeOutput {
    std::vector<std::string> seen;  // "sees" and "counts" lines, in order
    std::map<std::string, std::vector<std::uint8_t>> records;
    std::map<std::string, std::vector<std::uint64_t>> arguments;
    std::vector<std::map<std::string, std::uint64_t>> counts;  // after each step
    std::map<std::string, std::string> values;               // "sees <what> <value>"

    // Sorts the lines by their first word; lines that begin otherwise are passed over. rfind()
    // with position 0 tests just the beginning of the line.
    explicit ProbeOutput(const std::string &file) {
        for (const std::string &line : lines_of(read_file(file))) {
            if (line.rfind("sees ", 0) == 0) {
                seen.push_back(line);
                const std::size_t last = line.rfind(' ');
                // The last space divides name and value, as the name may have spaces itself: "sees
                // failed input status 753" gives the key "failed input status" and the value
                // "753".
                values[line.substr(5, last - 5)] = line.substr(last + 1);
            } else if (line.rfind("counts ", 0) == 0) {
                seen.push_back(line);
                std::map<std::string, std::uint64_t> step;
                std::istringstream in(line.substr(7));
                std::string word;
                in >> word;  // the step's name
                while (in >> word) {
                    const std::size_t eq = word.find('=');
                    step[word.substr(0, eq)] = std::stoull(word.substr(eq + 1));
                }
                counts.push_back(std::move(step));
            } else if (line.rfind("arguments ", 0) == 0) {
                std::istringstream in(line.substr(10));
                std::string op;
                in >> op;
                for (std::uint64_t value = 0; in >> value;) arguments[op].push_back(value);
            } else if (line.rfind("record ", 0) == 0) {
                std::istringstream in(line.substr(7));
                std::string op, hex;
                in >> op >> hex;
                // A later record of the same operation replaces the earlier one, so the last one
                // printed remains.
                records[op] = from_hex(hex);
            }
        }
    }
};

// ---- The probe: traced, compared with itself untraced and with the simulator ----

TEST(Probe, SeesTheSameTracedAndUntraced) {
    const ProbeOutput traced("probe.traced.out");
    const ProbeOutput plain("probe.plain.out");
    // Two empty outputs would be equal as well, and the test would prove nothing.
    ASSERT_FALSE(plain.seen.empty());
    EXPECT_EQ(traced.seen, plain.seen);
}

// The simulator's counts are totals since the start, not per step. If they say 4 and 1 after a
// step, the first 5 lines of the trace must hold 4 calls of the one operation and 1 of the other.
// The order within a step is not checked.
TEST(Probe, OneLinePerCallInTheOrderTheSimulatorCounted) {
    const ProbeOutput probe("probe.traced.out");
    const JsonTrace trace("probe.jsonl");
    ASSERT_FALSE(probe.counts.empty());
    // After each step, the calls so far are the first lines of the trace.
    for (std::size_t step = 0; step < probe.counts.size(); ++step) {
        std::uint64_t total = 0;
        for (const auto &[op, n] : probe.counts[step]) total += n;
        // Must stop the test, since the loop below indexes that many lines.
        ASSERT_LE(total, trace.calls.size()) << "step " << step;
        std::map<std::string, std::uint64_t> seen;
        for (std::size_t i = 0; i < total; ++i) ++seen[trace.calls[i]["call"].text];
        for (const auto &[op, n] : probe.counts[step]) {
            EXPECT_EQ(seen[op], n) << op << " after step " << step;
        }
    }
    std::uint64_t last_total = 0;
    for (const auto &[op, n] : probe.counts.back()) last_total += n;
    // No call may be traced after those that the last step counted.
    EXPECT_EQ(trace.calls.size(), last_total);
}

TEST(Probe, SummaryAgreesWithCallCount) {
    const ProbeOutput probe("probe.traced.out");
    const JsonTrace trace("probe.jsonl");
    std::uint64_t total = 0;
    for (const std::string &op : kOperations) {
        // at() throws for an operation that the probe's output lacks, so the probe has to print
        // each operation of the list, also those with a count of zero.
        const std::uint64_t counted = probe.counts.back().at(op);
        EXPECT_EQ(trace.summary_calls(op), counted) << op;
        total += counted;
    }
    ASSERT_FALSE(trace.summary.empty());
    // The line for the whole trace is the last one of the summary, after those per operation.
    const Json &overall = trace.summary.back()["summary"];
    EXPECT_EQ(overall["calls"].number, total);
    EXPECT_EQ(overall["notifications"].number, trace.notifications.size());
    // The probe past the last device, the second registration, the injected fault.
    EXPECT_EQ(overall["failed"].number, 3u);
}

// Which field of a trace line's arguments holds which bytes of the record
// that the simulator kept of the same call.
struct FieldOfRecord {
    // The names to follow from "args" inward, one lookup per name.
    std::vector<std::string> path;  // into "args"
    std::size_t at;
    std::size_t width;
};

// Compares the decoded arguments of a call with the raw bytes that arrived at the simulator. The
// table gives place and width of the fields in each record, so a change of a record's layout has
// to be made here as well.
TEST(Probe, RecordsDecodeAsTheSimulatorKeptThem) {
    const ProbeOutput probe("probe.traced.out");
    const JsonTrace trace("probe.jsonl");
    const std::vector<FieldOfRecord> key = {
        {{"key", "bus"}, 4, 1}, {{"key", "slot"}, 5, 1}, {{"key", "vendor"}, 8, 2}, {{"key", "sub_device"}, 14, 2}};
    const std::vector<FieldOfRecord> buffer = {
        {{"buffer", "user"}, 0, 8}, {{"buffer", "bus"}, 8, 8}, {{"buffer", "size"}, 24, 4}};
    const std::map<std::string, std::vector<FieldOfRecord>> table = {
        {"PlxPci_DeviceFind", key},
        {"PlxPci_DeviceOpen", key},
        {"PlxPci_PciBarSpaceWrite", {{{"value"}, 0, 4}}},
        {"PlxPci_InterruptEnable", {{{"interrupt", "sources"}, 4, 1}}},
        {"PlxPci_InterruptDisable", {{{"interrupt", "sources"}, 4, 1}}},
        {"ZK_RegisterForNotification", {{{"interrupt", "sources"}, 4, 1}, {{"notify", "event"}, 28, 8}}},
        {"ZK_CancelNotification", {{{"notify", "event"}, 16, 8}}},
        {"PlxPci_PhysicalMemoryAllocate", buffer},
        {"PlxPci_PhysicalMemoryMap", buffer},
        {"PlxPci_PhysicalMemoryUnmap", buffer},
        {"PlxPci_PhysicalMemoryFree", buffer},
        {"PlxPci_DmaTransferBlock",
         {{{"parameters", "host"}, 0, 4},
          {{"parameters", "local"}, 12, 4},
          {{"parameters", "bytes"}, 16, 4},
          {{"parameters", "flags"}, 20, 4}}},
    };
    for (const auto &[op, fields] : table) {
        SCOPED_TRACE(op);
        ASSERT_TRUE(probe.records.count(op)) << "the simulator kept no record";
        const auto lines = trace.of(op);
        ASSERT_FALSE(lines.empty());
        // One record is kept per operation, and it is compared with the last traced call of that
        // operation.
        const Json &args = (*lines.back())["args"];
        for (const FieldOfRecord &field : fields) {
            const Json *value = &args;
            // A pointer walks inward because a reference cannot be made to refer to another value.
            // A wrong name leads to the shared missing value.
            for (const std::string &name : field.path) value = &(*value)[name];
            // Checked before the number: a field that is absent reads as 0 and would pass for a
            // record whose bytes are zero.
            ASSERT_EQ(value->type, Json::Type::number) << field.path.back();
            EXPECT_EQ(value->number, little_endian(probe.records.at(op), field.at, field.width)) << field.path.back();
        }
    }
    // The DMA channel's properties, byte by byte.
    const auto opens = trace.of("PlxPci_DmaChannelOpen");
    ASSERT_FALSE(opens.empty());
    const Json &properties = (*opens.back())["args"]["properties"];
    ASSERT_EQ(properties.items.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(properties.items[i].number, probe.records.at("PlxPci_DmaChannelOpen").at(i)) << "byte " << i;
    }
}

TEST(Probe, PlainArgumentsAsTheSimulatorGotThem) {
    const ProbeOutput probe("probe.traced.out");
    const JsonTrace trace("probe.jsonl");
    // Read and write take the same plain numbers, so they share the list.
    const std::vector<std::string> register_access = {"bar", "offset", "bytes", "access", "local"};
    // The trace's names of each operation's plain-number arguments, in the
    // order of the call.
    const std::map<std::string, std::vector<std::string>> table = {
        {"PlxPci_DeviceFind", {"number"}},
        {"PlxPci_PciBarSpaceRead", register_access},
        {"PlxPci_PciBarSpaceWrite", register_access},
        {"PlxPci_PhysicalMemoryAllocate", {"flag"}},
        {"PlxPci_DmaChannelOpen", {"channel"}},
        {"PlxPci_DmaTransferBlock", {"channel", "timeout_ms"}},
        {"PlxPci_DmaChannelClose", {"channel"}},
    };
    for (const auto &[op, names] : table) {
        SCOPED_TRACE(op);
        ASSERT_TRUE(probe.arguments.count(op)) << "the simulator recorded no arguments";
        const auto lines = trace.of(op);
        ASSERT_FALSE(lines.empty());
        const Json &args = (*lines.back())["args"];
        // Collected in the order of the names, which is the order of the call; two arguments
        // swapped by the tracer therefore show up as a difference.
        std::vector<std::uint64_t> traced;
        for (const std::string &name : names) {
            EXPECT_EQ(args[name].type, Json::Type::number) << name;
            traced.push_back(args[name].number);
        }
        EXPECT_EQ(traced, probe.arguments.at(op));
    }
    // The loop covers the table's operations alone, so without this an operation added to the
    // probe would go unnoticed.
    EXPECT_EQ(probe.arguments.size(), table.size()) << "an operation with plain arguments the table lacks";
}

TEST(Probe, InjectedFailureShowsItsStatus) {
    const ProbeOutput probe("probe.traced.out");
    const JsonTrace trace("probe.jsonl");
    const auto transfers = trace.of("PlxPci_DmaTransferBlock");
    // The transfers are indexed below, and their position tells which is which.
    ASSERT_EQ(transfers.size(), 3u);  // input, the failed input, output
    EXPECT_EQ((*transfers[0])["status"].number, kSuccess);
    EXPECT_EQ((*transfers[1])["status"].number, 0x2F1u);
    EXPECT_EQ((*transfers[1])["status_name"].text, "bridge API status");
    // A failed call gives nothing back, so the line must not show results.
    EXPECT_FALSE((*transfers[1]).has("out"));
    EXPECT_EQ((*transfers[2])["status"].number, kSuccess);
    // The probe itself got the same status, 0x2F1 or 753 in decimal: tracing has passed it on
    // unchanged.
    EXPECT_EQ(probe.values.at("failed input status"), std::to_string(0x2F1));
}

// The refusal must come from the bridge as it does without tracing, and the refused attempt must
// not hinder the later registration.
TEST(Probe, SecondRegistrationOfAnObjectRefusedAsUntraced) {
    const JsonTrace trace("probe.jsonl");
    const auto registrations = trace.of("ZK_RegisterForNotification");
    ASSERT_EQ(registrations.size(), 3u);  // the probe's, again, the calibration's
    EXPECT_EQ((*registrations[0])["status"].number, kSuccess);
    EXPECT_EQ((*registrations[1])["status"].number, static_cast<std::uint64_t>(PLXSIM_STATUS_IN_USE));
    EXPECT_EQ((*registrations[2])["status"].number, kSuccess);
}

TEST(Probe, NotificationsRelayedOnlyWhileRegistered) {
    const JsonTrace trace("probe.jsonl");
    const auto registrations = trace.of("ZK_RegisterForNotification");
    const auto cancels = trace.of("ZK_CancelNotification");
    ASSERT_EQ(registrations.size(), 3u);
    // One less than the registrations, as the refused one has nothing to cancel. That is why
    // cancel k belongs to made[k] below, which leaves the refused one out.
    ASSERT_EQ(cancels.size(), 2u);  // the probe's, the calibration's
    // Registration k (of those that succeeded) runs from its call to the
    // return of its cancel. Its event's handle may be used again later (the
    // kernel's are): a notification belongs to the registration of its event
    // that was live at its time.
    const Json *made[2] = {registrations[0], registrations[2]};
    std::size_t relayed[2] = {0, 0};
    for (const Json &line : trace.notifications) {
        const Json &n = line["notification"];
        int owner = -1;
        for (int k = 0; k < 2; ++k) {
            const Json &reg = *made[k];
            const Json &cancel = *cancels[static_cast<std::size_t>(k)];
            if (n["event"].number == reg["args"]["notify"]["event"].number &&
                line["time_ns"].number > reg["time_ns"].number &&
                line["time_ns"].number < cancel["time_ns"].number + cancel["duration_ns"].number) {
                owner = k;
            }
        }
        // Stops the test before owner is used as an index, where -1 would lie outside the array.
        ASSERT_GE(owner, 0) << "a notification outside every registration of its event: " << n["event"].number;
        ++relayed[owner];
        EXPECT_EQ(n["sources"].number, (*made[owner])["args"]["interrupt"]["sources"].number);
        EXPECT_EQ(n["device"]["bus"].number, 1u);
        EXPECT_EQ(n["device"]["slot"].number, 4u);
    }
    EXPECT_EQ(relayed[0], 2u);  // the input block and the output block; none for the failed one
    EXPECT_EQ(relayed[1], 1u);  // the calibration's end
}

TEST(Probe, DevicesNamedByTheirLocation) {
    const JsonTrace trace("probe.jsonl");
    std::size_t named = 0;
    for (const Json &call : trace.calls) {
        const Json &device = call["args"]["device"];
        // These two are left out because their device is not yet known by location: a find is
        // still looking, and an open is handed an object that it has yet to fill.
        if (call["call"].text == "PlxPci_DeviceFind" || call["call"].text == "PlxPci_DeviceOpen") continue;
        EXPECT_EQ(device["bus"].number, 1u) << call["call"].text;
        EXPECT_EQ(device["slot"].number, 4u) << call["call"].text;
        ++named;
    }
    // Shows that the loop has really compared something; a trace with few calls would otherwise
    // pass.
    EXPECT_GT(named, 20u);
    const auto opens = trace.of("PlxPci_DeviceOpen");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_TRUE((*opens[0])["args"]["device"].has("object"));  // before its open: its address
    // The open itself fills in the location, so it appears among the results.
    EXPECT_EQ((*opens[0])["out"]["device"]["slot"].number, 4u);
}

// ---- talvex demo, traced --------------------------------------------------------------

TEST(Demo, CallsInTheOrderOfTheTypicalUse) {
    const JsonTrace trace("demo.jsonl");
    // Devices are searched for until none is left: the first three finds succeed and the fourth,
    // index 3 below, is the one that ends the search.
    const std::vector<std::string> find(4, "PlxPci_DeviceFind");
    // A register changed in part is read first and then written back, which makes two calls.
    const std::vector<std::string> rmw = {"PlxPci_PciBarSpaceRead", "PlxPci_PciBarSpaceWrite"};
    std::vector<std::string> expected = find;
    // Appends the parts one after the other, so that single calls and the repeated pair can be
    // mixed in one list.
    auto add = [&](std::initializer_list<std::vector<std::string>> parts) {
        for (const auto &part : parts) expected.insert(expected.end(), part.begin(), part.end());
    };
    add({{"PlxPci_DeviceOpen", "PlxPci_PhysicalMemoryAllocate", "PlxPci_PhysicalMemoryMap",
          "PlxPci_PhysicalMemoryAllocate", "PlxPci_PhysicalMemoryMap"},
         {"PlxPci_PciBarSpaceWrite"},                                               // initialize
         rmw, {"PlxPci_InterruptEnable", "ZK_RegisterForNotification"}, rmw,       // calibration starts
         {"ZK_CancelNotification"}, rmw, {"PlxPci_InterruptDisable", "PlxPci_PciBarSpaceRead"},  // and ends
         rmw, rmw,                                                                  // the two modes
         {"PlxPci_DmaChannelOpen"}, rmw,                                            // channel, clear
         {"PlxPci_DmaTransferBlock", "PlxPci_DmaTransferBlock", "PlxPci_DmaChannelClose"},
         {"PlxPci_PhysicalMemoryUnmap", "PlxPci_PhysicalMemoryFree", "PlxPci_PhysicalMemoryUnmap",
          "PlxPci_PhysicalMemoryFree", "PlxPci_DeviceClose"}});
    EXPECT_EQ(trace.operations(), expected);
    for (std::size_t i = 0; i < trace.calls.size(); ++i) {
        const std::uint64_t status = trace.calls[i]["status"].number;
        if (i == 3) {
            EXPECT_EQ(status, static_cast<std::uint64_t>(PLXSIM_STATUS_NO_DEVICE)) << "the probe past the last device";
        } else {
            EXPECT_EQ(status, kSuccess) << i << ": " << trace.calls[i]["call"].text;
        }
    }
}

// Follows the demo's values from call to call: the bus address that the allocation returns must
// come back as the host address of the transfers.
TEST(Demo, RecordsDecoded) {
    const JsonTrace trace("demo.jsonl");
    const Json &opened = *trace.of("PlxPci_DeviceOpen").at(0);
    EXPECT_EQ(opened["args"]["key"]["vendor"].number, 0x10B5u);
    EXPECT_EQ(opened["args"]["key"]["sub_device"].number, 0x2306u);
    EXPECT_EQ(opened["out"]["device"]["bus"].number, 1u);
    EXPECT_EQ(opened["out"]["device"]["slot"].number, 4u);

    const Json &allocated = *trace.of("PlxPci_PhysicalMemoryAllocate").at(0);
    EXPECT_EQ(allocated["args"]["buffer"]["size"].number, 0x20000u);
    // No user address yet: the allocation alone leaves it zero, and the mapping below fills it in.
    EXPECT_EQ(allocated["args"]["buffer"]["user"].number, 0u);
    const std::uint64_t input_bus = allocated["out"]["buffer"]["bus"].number;
    EXPECT_NE(input_bus, 0u);
    const Json &mapped = *trace.of("PlxPci_PhysicalMemoryMap").at(0);
    EXPECT_NE(mapped["out"]["buffer"]["user"].number, 0u);

    const Json &initialized = *trace.of("PlxPci_PciBarSpaceWrite").at(0);
    EXPECT_EQ(initialized["args"]["offset"].number, 0u);
    EXPECT_EQ(initialized["args"]["value"].number, 0x8000u);
    EXPECT_EQ(initialized["args"]["bar"].number, 2u);
    EXPECT_EQ(initialized["args"]["bytes"].number, 4u);

    // Enabled are the bits 0x04 and 0x01, while the registration after it asks for 0x04 alone.
    EXPECT_EQ((*trace.of("PlxPci_InterruptEnable").at(0))["args"]["interrupt"]["sources"].number, 0x05u);
    EXPECT_EQ((*trace.of("ZK_RegisterForNotification").at(0))["args"]["interrupt"]["sources"].number, 0x04u);
    const Json &properties = (*trace.of("PlxPci_DmaChannelOpen").at(0))["args"]["properties"];
    ASSERT_EQ(properties.items.size(), 3u);
    EXPECT_EQ(properties.items[0].number, 0x13u);
    EXPECT_EQ(properties.items[1].number, 0x60u);
    EXPECT_EQ(properties.items[2].number, 0u);
    for (const Json *transfer : trace.of("PlxPci_DmaTransferBlock")) {
        const Json &p = (*transfer)["args"]["parameters"];
        // The transfer's field has 32 bits, so the lower half of the 64-bit bus address is what
        // must match.
        EXPECT_EQ(p["host"].number, input_bus & 0xFFFFFFFFu);
        EXPECT_EQ(p["local"].number, 0x08u);
        // The whole buffer: 131072 is the 0x20000 allocated above.
        EXPECT_EQ(p["bytes"].number, 131072u);
        EXPECT_EQ(p["flags"].number, 2u);
        EXPECT_EQ((*transfer)["args"]["timeout_ms"].number, 2000u);
    }
}

TEST(Demo, CalibrationInterruptNotified) {
    const JsonTrace trace("demo.jsonl");
    ASSERT_EQ(trace.notifications.size(), 1u);
    const Json &n = trace.notifications[0]["notification"];
    const Json &registered = *trace.of("ZK_RegisterForNotification").at(0);
    const Json &cancelled = *trace.of("ZK_CancelNotification").at(0);
    EXPECT_EQ(n["sources"].number, 0x04u);
    // The event's handle ties the three lines together: registration, notification and cancel must
    // name the same one.
    EXPECT_EQ(n["event"].number, registered["args"]["notify"]["event"].number);
    EXPECT_EQ(cancelled["args"]["notify"]["event"].number, registered["args"]["notify"]["event"].number);
    EXPECT_GT(trace.notifications[0]["time_ns"].number, registered["time_ns"].number);
    // Stricter than in the probe's test: here the notification has to come before the cancel even
    // begins, since the demo waits for it.
    EXPECT_LT(trace.notifications[0]["time_ns"].number, cancelled["time_ns"].number);
}

TEST(Demo, SummaryCountsTheLines) {
    const JsonTrace trace("demo.jsonl");
    for (const std::string &op : kOperations) {
        // Holds for operations that were not called too: without a line in the summary both sides
        // are 0.
        EXPECT_EQ(trace.summary_calls(op), trace.of(op).size()) << op;
    }
    for (const Json &line : trace.summary) {
        const Json &s = line["summary"];
        // The line for the whole trace has no operation, no median and no list of failures.
        if (!s.has("call")) continue;
        // The median is one of the durations that make up the total, so it cannot exceed it.
        EXPECT_LE(s["median_ns"].number, s["total_ns"].number) << s["call"].text;
        if (s["call"].text == "PlxPci_DeviceFind") {
            // One entry per status, not per failed call. The failed find is the one past the last
            // device.
            ASSERT_EQ(s["failures"].items.size(), 1u);
            EXPECT_EQ(s["failures"].items[0]["status"].number, static_cast<std::uint64_t>(PLXSIM_STATUS_NO_DEVICE));
            EXPECT_EQ(s["failures"].items[0]["calls"].number, 1u);
        } else {
            EXPECT_TRUE(s["failures"].items.empty()) << s["call"].text;
        }
    }
}

// ---- The example programs -----------------------------------------------------------

TEST(InterruptEvent, NotificationBetweenTheBlockAndTheCancel) {
    const JsonTrace trace("interrupt_event.jsonl");
    ASSERT_EQ(trace.notifications.size(), 1u);
    const Json &line = trace.notifications[0];
    const Json &registered = *trace.of("ZK_RegisterForNotification").at(0);
    const Json &block = *trace.of("PlxPci_DmaTransferBlock").at(0);
    const Json &cancelled = *trace.of("ZK_CancelNotification").at(0);
    EXPECT_EQ(line["notification"]["sources"].number, 0x40u);
    EXPECT_EQ(line["notification"]["event"].number, registered["args"]["notify"]["event"].number);
    // Measured from the start of the transfer, not its return: the interrupt may be relayed while
    // the call is still under way.
    EXPECT_GE(line["time_ns"].number, block["time_ns"].number);
    EXPECT_LT(line["time_ns"].number, cancelled["time_ns"].number);
    EXPECT_EQ(registered["args"]["interrupt"]["sources"].number, 0x40u);
    // 64 words of 4 bytes, 256 in all.
    EXPECT_EQ(block["args"]["parameters"]["bytes"].number, 64u * 4u);
}

// Text lines, as a person reads them, all readable by the one reader.
void check_text_trace(const std::string &file, std::size_t transfers, const std::string &bytes) {
    const std::string text = read_file(file);
    // Ends this helper alone; the calling test goes on with its own checks.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // A zero would mean that the file was not cut to the length written.
    EXPECT_EQ(text.find('\0'), std::string::npos);
    std::size_t calls = 0, blocks = 0, notifications = 0;
    // Stays set once the summary begins, because the rows of its table are not trace lines and
    // read_line() would refuse them.
    bool in_summary = false;
    for (const std::string &line : lines_of(text)) {
        if (line.rfind("summary: ", 0) == 0) in_summary = true;
        if (in_summary) continue;
        const auto entry = talvex_trace::read_line(line);
        ASSERT_TRUE(entry.has_value()) << "unreadable: " << line;
        if (entry->kind == talvex_trace::Entry::Kind::notification) {
            ++notifications;
            continue;
        }
        ++calls;
        if (entry->call == "PlxPci_DmaTransferBlock") {
            ++blocks;
            EXPECT_NE(line.find("parameters={host=0x"), std::string::npos) << line;
            // The host address differs from run to run, so the line is matched in two pieces
            // around it.
            EXPECT_NE(line.find(", bytes=" + bytes + ", flags=0x2 (local to host)}, timeout_ms=2000) = 0x200 (success) <"),
                      std::string::npos)
                << line;
        }
    }
    EXPECT_EQ(blocks, transfers);
    // A trace of transfers alone would mean that the calls around them, such as opening the
    // device, were lost.
    EXPECT_GT(calls, transfers);
}

TEST(StreamInputText, EveryLineReadable) {
    check_text_trace("stream_input.txt", 8, "131072");
    const std::string text = read_file("stream_input.txt");
    const std::size_t summary = text.find("summary: ");
    ASSERT_NE(summary, std::string::npos);
    std::istringstream table(text.substr(summary));
    bool found = false;
    for (std::string row; std::getline(table, row);) {
        std::istringstream words(row);
        std::string op, calls;
        // A row begins with the operation and its number of calls; what follows is not looked at,
        // so the times may vary.
        words >> op >> calls;
        if (op == "PlxPci_DmaTransferBlock") {
            found = true;
            EXPECT_EQ(calls, "8");
        }
    }
    EXPECT_TRUE(found) << text.substr(summary);
}

// ---- Without talvex trace: the tracing library placed and named by hand ------------

TEST(ByHand, TraceFileCompleteAndCut) {
    check_text_trace("by_hand.txt", 1, "256");
    const std::string text = read_file("by_hand.txt");
    // The notification in its text form: the device by its location, and the source bits with
    // their meaning as a note.
    EXPECT_NE(text.find(" notification(device=01.04, sources=0x40 (DMA channel 0), event=0x"), std::string::npos);
}

// ---- A child of a fork that exits without a bridge call --------------------------------

// The child's end leaves the parent's trace alone: every call of the
// parent's, the whole file past its first window, cut at its end.
TEST(Fork, TheChildsExitLeavesTheParentsTraceWhole) {
    const std::string text = read_file("fork.txt");
    ASSERT_FALSE(text.empty());
    // More than 1 MiB, so that the file reaches past the first window and the child's exit could
    // have harmed more than the beginning.
    EXPECT_GT(text.size(), std::size_t{1} << 20);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\0'), std::string::npos);
    std::uint64_t calls = 0;
    for (const std::string &line : lines_of(text)) {
        const auto entry = talvex_trace::read_line(line);
        ASSERT_TRUE(entry.has_value()) << "unreadable: " << line;
        // Counts lines of whatever kind, so the comparison below holds just for a trace made up of
        // calls, with no summary behind them.
        ++calls;
    }
    // Stays 0 if the program did not print its count, and the comparison then fails.
    std::uint64_t said = 0;
    for (const std::string &line : lines_of(read_file("fork.out"))) {
        if (line.rfind("calls ", 0) == 0) said = std::stoull(line.substr(6));
    }
    EXPECT_EQ(calls, said);
}

// ---- A program that dies -------------------------------------------------------------

std::uint64_t calls_before_crash(const std::string &file) {
    for (const std::string &line : lines_of(read_file(file))) {
        // The probe prints the count before it dies; the first such line is taken.
        if (line.rfind("calls ", 0) == 0) return std::stoull(line.substr(6));
    }
    ADD_FAILURE() << "the probe did not say how many calls it made";
    return 0;
}

TEST(Crash, EveryReturnedCallInTheTrace) {
    const std::uint64_t calls = calls_before_crash("crash.out");
    // With a count of zero, an empty trace would satisfy the comparison.
    ASSERT_GT(calls, 0u);
    // Written by the tracer alone: the process died before cutting its file.
    const std::string raw = read_file("crash.raw");
    std::uint64_t lines = 0;
    // Read with for_each_line(), which drops the zeros after the last line; split at newlines
    // alone, they would come out as one more, unreadable line.
    talvex_trace::for_each_line(raw, [&](std::string_view line) {
        ++lines;
        EXPECT_TRUE(talvex_trace::read_line(line).has_value()) << line;
    });
    EXPECT_EQ(lines, calls);
    // Zeros must still be there. Without them the file was finished in the normal way, and the
    // test would not have seen a crash.
    EXPECT_NE(raw.find('\0'), std::string::npos) << "the file was cut as at a clean end";
    // Through talvex trace: the same lines, nothing after them.
    const JsonTrace trace("crash.jsonl");
    // Compared with the count printed in the output that goes with this trace. Building the
    // JsonTrace has already failed the test if zeros or half a line were left in the file.
    EXPECT_EQ(trace.calls.size(), calls_before_crash("crash.tool.out"));
}

}  // namespace

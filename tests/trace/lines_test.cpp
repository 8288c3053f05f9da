// The two forms of a trace line, written and read back by the one reader,
// and the rule that leaves out what a dying process did not finish.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line_format.h"

namespace {

using talvex_trace::Entry;
using talvex_trace::Format;
using talvex_trace::Line;

// Checks the writer and the reader of trace lines against each other and against exact text. A
// Line is built in a fixed order: call() or notification(), then fields, then for a call status()
// and any results, and finish() last; fields put before status() come out as arguments, those
// after it as results. The tests for both forms hand the built line to read_line() and compare the
// Entry with what went in, while later ones pin the exact bytes, with field_of() cutting a single
// field out of a whole line. The last tests feed in over-long, foreign and damaged input.
struct CallCase {
    std::uint64_t time_ns, process, thread;
    const char *op;
    std::uint32_t status;
    std::uint64_t duration_ns;
};

// Times in whole microseconds: the text form shows no finer.
const CallCase kCalls[] = {
    {0, 1, 1, "PlxPci_DeviceFind", 0x200, 0},
    {1000, 4321, 4322, "PlxPci_DmaTransferBlock", 0x200, 19803},
    {999999000, 7, 9, "PlxPci_PciBarSpaceRead", 0x2E4, 412},
    {3600000000000, 4294967295u, 18446744073709551615u, "ZK_CancelNotification", 0xFFFFFFFFu, 2000000000123},
};

// The parameter is the form to write. Tests of this suite run once per form given in the
// instantiation below, so their bodies must hold for both.
class BothForms : public ::testing::TestWithParam<Format> {};

// Writes a call with nested arguments, a status and a result, and expects the reader to find the
// outer parts again despite the braces, commas and signs between them.
TEST_P(BothForms, CallReadBack) {
    for (const CallCase &c : kCalls) {
        SCOPED_TRACE(c.op);
        Line line(GetParam());
        line.call(c.time_ns, c.process, c.thread, c.op);
        line.hex("offset", 0x1C);
        line.begin_record("buffer");
        line.hex("user", 0x7F0012345000);
        line.decimal("size", 131072);
        line.end_record();
        // The name holds the very signs that divide the text form, so a reader that split at the
        // first "=" or "->" after the arguments would return a wrong name or duration.
        line.status(c.status, "a name with spaces, = and -> in it");
        line.hex("value", 0x8000, 8);
        line.finish(c.duration_ns);
        const std::string_view text = line.view();
        // A cut line would fail the comparisons below for a reason that has nothing to do with the
        // reader.
        ASSERT_TRUE(line.complete());
        ASSERT_EQ(text.back(), '\n');
        // read_line() takes a line without its newline, as for_each_line() hands it on.
        const auto entry = talvex_trace::read_line(text.substr(0, text.size() - 1));
        ASSERT_TRUE(entry.has_value()) << text;
        EXPECT_EQ(entry->kind, Entry::Kind::call);
        // Exact in the text form too, where time is written in seconds with six decimals: 1000 ns
        // stands as 0.000001 and comes back as 1000.
        EXPECT_EQ(entry->time_ns, c.time_ns);
        EXPECT_EQ(entry->process, c.process);
        EXPECT_EQ(entry->thread, c.thread);
        EXPECT_EQ(entry->call, c.op);
        EXPECT_EQ(entry->status, c.status);
        EXPECT_EQ(entry->status_name, "a name with spaces, = and -> in it");
        // Unlike the time, the duration keeps its nanoseconds in text: 19803 ns is written as
        // 19.803 us, so odd values such as 412 must survive.
        EXPECT_EQ(entry->duration_ns, c.duration_ns);
    }
}

// A notification has neither status nor duration, so finish() is called without an argument and
// status() is left out. The reader must tell the kind from the line itself.
TEST_P(BothForms, NotificationReadBack) {
    Line line(GetParam());
    line.notification(5000, 10, 11);
    line.begin_record("device");
    line.decimal("bus", 1);
    line.end_record();
    line.hex("sources", 0x40, 2);
    line.finish();
    const std::string_view text = line.view();
    const auto entry = talvex_trace::read_line(text.substr(0, text.size() - 1));
    ASSERT_TRUE(entry.has_value()) << text;
    EXPECT_EQ(entry->kind, Entry::Kind::notification);
    EXPECT_EQ(entry->time_ns, 5000u);
    EXPECT_EQ(entry->thread, 11u);
}

// With no field put after status(), the results part has to be absent altogether, not empty: no
// arrow in text and no "out" member in JSON. The line must stay readable without it.
TEST_P(BothForms, NothingGivenBackLeavesNoResults) {
    Line line(GetParam());
    line.call(0, 1, 1, "PlxPci_DeviceClose");
    // Put before status(), so this is an argument without a value, not a result.
    line.null("device");
    line.status(0x2E2, "bridge API status");
    line.finish(100);
    const std::string text(line.view());
    EXPECT_EQ(text.find(" -> "), std::string::npos) << text;
    EXPECT_EQ(text.find("\"out\""), std::string::npos) << text;
    EXPECT_TRUE(talvex_trace::read_line(text.substr(0, text.size() - 1)).has_value()) << text;
}

// The lambda gives the instances readable names, as in Trace/BothForms.CallReadBack/json.
// googletest wants these names unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Trace, BothForms, ::testing::Values(Format::text, Format::json),
                         [](const ::testing::TestParamInfo<Format> &p) { return p.param == Format::text ? "text" : "json"; });

// Pins the text form byte for byte: 1234000 ns becomes 0.001234 s and 19803 ns becomes 19.803 us.
// Changing the layout means changing read_line() along with this string.
TEST(TraceLine, TextAsAPersonReadsIt) {
    Line line(Format::text);
    line.call(1234000, 4321, 4322, "PlxPci_DmaTransferBlock");
    line.word("device", "01.04");
    line.decimal("channel", 0);
    line.begin_record("parameters");
    line.hex("host", 0x10000000);
    line.decimal("bytes", 256);
    line.hex("flags", 2);
    // A note is attached directly behind the field put last, before the comma or brace that
    // follows, so it has to come right after the field it explains.
    line.note(" (local to host)");
    line.end_record();
    line.status(0x200, "success");
    line.finish(19803);
    EXPECT_EQ(line.view(), "0.001234 4321/4322 PlxPci_DmaTransferBlock(device=01.04, channel=0, parameters={host=0x10000000, "
                           "bytes=256, flags=0x2 (local to host)}) = 0x200 (success) <19.803 us>\n");
}

// Pins the JSON form byte for byte. Numbers stay whole nanoseconds and hex() values turn into
// plain decimals, so status 0x200 appears as 512 and size 0x20000 as 131072.
TEST(TraceLine, JsonForTools) {
    Line line(Format::json);
    line.call(1234000, 4321, 4322, "PlxPci_DmaChannelOpen");
    line.word("device", "01.04");
    const std::uint8_t bits[3] = {0x13, 0x60, 0x00};
    // Bytes become an array of decimal numbers: 0x13, 0x60, 0x00 gives [19,96,0].
    line.bytes("properties", bits, 3);
    line.note(" (never in JSON)");
    line.status(0x200, "success");
    // The same kind of record as an argument, but put after status(), so it lands under "out"
    // instead of "args".
    line.begin_record("buffer");
    line.hex("size", 0x20000);
    line.end_record();
    line.finish(5);
    EXPECT_EQ(line.view(), "{\"time_ns\":1234000,\"process\":4321,\"thread\":4322,\"call\":\"PlxPci_DmaChannelOpen\","
                           "\"args\":{\"device\":\"01.04\",\"properties\":[19,96,0]},\"status\":512,"
                           "\"status_name\":\"success\",\"out\":{\"buffer\":{\"size\":131072}},\"duration_ns\":5}\n");
}

// One value in a line, as the field's text between the call's "(" and ")"
// (text) or between "args":{ and } (JSON).
std::string field_of(Format format, void (*put)(Line &)) {
    Line line(format);
    line.call(0, 1, 1, "op");
    put(line);
    line.status(0x200, "success");
    line.finish(0);
    const std::string text(line.view());
    const std::string open = format == Format::text ? "op(" : "\"args\":{";
    const std::size_t from = text.find(open) + open.size();
    // The field ends at the first closing mark after the arguments: "op(n=15) = 0x200" gives
    // "n=15". A value that itself held ") = " would be cut short, so the tests must not put one.
    return text.substr(from, text.find(format == Format::text ? ") = " : "},\"status\"") - from);
}

TEST(TraceLine, NumbersInEveryWidth) {
    struct NumberCase {
        std::uint64_t value;
        int digits;  // of the hexadecimal form, at least
        const char *decimal, *hex;
    };
    // Values sit on both sides of the points where the number of decimal digits changes, up to the
    // largest 64-bit value. The later rows test the least width: 0xF with 2 digits is padded to
    // 0x0F, 0x1234 with 3 keeps its four digits, and a width of 20 is held to 16.
    const NumberCase cases[] = {
        {0, 0, "0", "0x0"},
        {9, 0, "9", "0x9"},
        {10, 0, "10", "0xA"},
        {99, 0, "99", "0x63"},
        {100, 0, "100", "0x64"},
        {9999, 0, "9999", "0x270F"},
        {10000, 0, "10000", "0x2710"},
        {123456789, 0, "123456789", "0x75BCD15"},
        {1000000000000000000u, 0, "1000000000000000000", "0xDE0B6B3A7640000"},
        {9999999999999999999u, 0, "9999999999999999999", "0x8AC7230489E7FFFF"},
        {10000000000000000000u, 0, "10000000000000000000", "0x8AC7230489E80000"},
        {18446744073709551615u, 0, "18446744073709551615", "0xFFFFFFFFFFFFFFFF"},
        {0xF, 2, "15", "0x0F"},
        {0x8000, 8, "32768", "0x00008000"},
        {0x123, 3, "291", "0x123"},
        {0x1234, 3, "4660", "0x1234"},
        {1, 20, "1", "0x0000000000000001"},
    };
    for (const NumberCase &c : cases) {
        SCOPED_TRACE(c.decimal);
        // field_of() takes a plain function pointer, to which a lambda converts only if it
        // captures nothing. A static can be used without a capture, so the case is passed through
        // one.
        static const NumberCase *current;
        current = &c;
        EXPECT_EQ(field_of(Format::text, [](Line &l) { l.decimal("n", current->value); }), std::string("n=") + c.decimal);
        EXPECT_EQ(field_of(Format::json, [](Line &l) { l.decimal("n", current->value); }),
                  std::string("\"n\":") + c.decimal);
        EXPECT_EQ(field_of(Format::text, [](Line &l) { l.hex("n", current->value, current->digits); }),
                  std::string("n=") + c.hex);
        // JSON has no hexadecimal numbers, so hex() must write the decimal value there and ignore
        // the digits asked for.
        EXPECT_EQ(field_of(Format::json, [](Line &l) { l.hex("n", current->value, current->digits); }),
                  std::string("\"n\":") + c.decimal);
    }
}

TEST(TraceLine, JsonStringsOfEveryLengthEscapedWhereTheyMustBe) {
    // Each length up to past two steps of eight, and each of the bytes that
    // need an escape at each place.
    struct Escape {
        char byte;
        const char *escaped;
    };
    // The quote, the backslash, and two control characters, the second being the last one below
    // the space. JSON demands an escape for these; the expected hexadecimal digits are upper case.
    const Escape escapes[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\x01', "\\u0001"}, {'\x1f', "\\u001F"}};
    for (std::size_t length = 0; length <= 18; ++length) {
        static std::string word;
        word.assign(length, 'a');
        // Neighbouring bytes differ, so a byte that is lost, doubled or moved shows in the
        // comparison. Length 18 ends at 'r', so no letter comes twice.
        for (std::size_t i = 0; i < length; ++i) word[i] = static_cast<char>('a' + i);
        SCOPED_TRACE(word);
        EXPECT_EQ(field_of(Format::json, [](Line &l) { l.word("w", word); }), "\"w\":\"" + word + "\"");
        for (std::size_t at = 0; at < length; ++at) {
            for (const Escape &e : escapes) {
                // The previous round left its special byte in the word, so the plain letters are
                // restored first.
                word.assign(length, 'a');
                for (std::size_t i = 0; i < length; ++i) word[i] = static_cast<char>('a' + i);
                // Built while the word is still plain: for length 3, place 1 and a quote, the
                // value becomes a, backslash, quote, c. The next line then puts the raw byte into
                // the word itself.
                std::string expected = "\"w\":\"" + word.substr(0, at) + e.escaped + word.substr(at + 1) + "\"";
                word[at] = e.byte;
                EXPECT_EQ(field_of(Format::json, [](Line &l) { l.word("w", word); }), expected) << "at " << at;
                // The text form writes the bytes as they are, without escapes, control characters
                // included.
                EXPECT_EQ(field_of(Format::text, [](Line &l) { l.word("w", word); }), "w=" + word);
            }
        }
    }
    // Bytes of UTF-8 characters and DEL are no escapes.
    EXPECT_EQ(field_of(Format::json, [](Line &l) { l.word("w", "caf\xc3\xa9 \x7f and more"); }),
              "\"w\":\"caf\xc3\xa9 \x7f and more\"");
}

// A value longer than the whole line may be. The line is cut, complete() reports it, and finish()
// must still find room for the newline.
TEST(TraceLine, TooLongIsCutButStillOneLine) {
    Line line(Format::text);
    line.call(0, 1, 1, "PlxPci_DeviceFind");
    const std::string long_word(Line::kCapacity, 'x');
    line.word("key", long_word);
    line.status(0x200, "success");
    line.finish(1);
    EXPECT_FALSE(line.complete());
    EXPECT_LE(line.view().size(), Line::kCapacity);
    EXPECT_EQ(line.view().back(), '\n');
    // The first newline is also the last byte. A second one, or none, would make a reader of the
    // file lose its place between lines.
    EXPECT_EQ(line.view().find('\n'), line.view().size() - 1);
}

// Texts that read_line() must refuse: an empty one, summaries of both forms, a call cut in its
// arguments, calls without status or duration, a negative duration, and a time with one decimal
// beside a status without its name.
TEST(TraceLine, NotALineOfATrace) {
    for (const char *text : {"", "summary: 3 calls", "{\"summary\":{\"calls\":3}}", "0.000001 1/1 PlxPci_X(",
                             "0.000001 1/1 PlxPci_X(a=1) = 0x200 (success)", "{\"time_ns\":1,\"call\":\"x\"}",
                             "{\"time_ns\":1,\"call\":\"x\",\"status\":512,\"duration_ns\":-4}", "1.5 1/1 op() = 0x200 <1.000 us>"}) {
        EXPECT_FALSE(talvex_trace::read_line(text).has_value()) << text;
    }
}

// What for_each_line hands on of a trace file's bytes.
struct Damage {
    const char *name;
    std::string bytes;
    // What must be handed on, in order and without the newlines.
    std::vector<std::string> lines;
};

TEST(TraceFile, OnlyCompleteLinesAreRead) {
    using namespace std::string_literals;
    // Bytes never written read as zero. A line with a zero in it or before it is dropped up to its
    // newline: in "a\n\0bc\0\0\nd\n" only a and d remain. Cases with zeros use the s suffix, since
    // a plain literal would end at the first zero when made into a string.
    const Damage cases[] = {
        {"clean", "a\nb\n", {"a", "b"}},
        {"zero tail of the last window", "a\nb\n\0\0\0\0"s, {"a", "b"}},
        {"a line being copied as the process died", "a\n\0bc\0\0\nd\n\0\0"s, {"a", "d"}},
        {"its first byte alone missing", "a\n\0bcd\nefg\n"s, {"a", "efg"}},
        {"a line never begun takes the next with it", "a\n\0\0\0\0\0c\nd\n"s, {"a", "d"}},
        {"unterminated rest", "a\nbc", {"a"}},
        {"nothing", "", {}},
    };
    for (const Damage &d : cases) {
        std::vector<std::string> read;
        // The line comes as a view, so it is copied into a string of its own before it is kept.
        talvex_trace::for_each_line(d.bytes, [&](std::string_view line) { read.emplace_back(line); });
        EXPECT_EQ(read, d.lines) << d.name;
    }
}

}  // namespace

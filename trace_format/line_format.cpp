/*
 * Builds a trace line in a fixed buffer, as text or JSON, and parses such lines back into an
 * Entry. In writing, call() or notification() must come first: it resets the buffer and opens a
 * group, which the field methods then fill. For a call, status() swaps the argument group for the
 * results group before finish() ends the line; the steps share size_, depth_ and results_start_,
 * so their order matters. An append that does not fit is dropped and raises overflow_, so one look
 * at complete() is enough. read_line() picks a parser by the first character, and both parsers
 * depend on the exact punctuation written here.
 */
#include "line_format.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

// The primitives of a line are inlined where they are used, so that the
// length of a word known there takes its copy without a test.
#if defined(__GNUC__)
#define TALVEX_LINE_INLINE inline __attribute__((always_inline))
#else
// Elsewhere plain inline is only a hint: the output is the same, but a copy may keep its length
// tests.
#define TALVEX_LINE_INLINE inline
#endif

namespace talvex_trace {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The two hexadecimal digits of each byte, and the two decimal digits of
// each number below 100: a line's numbers are written two digits a step.
constexpr std::array<char, 512> kHexPairs = [] {
    std::array<char, 512> pairs{};
    for (int i = 0; i < 256; ++i) {
        // Byte 0x3F has its pair at index 126: '3' there and 'F' right after. Nothing separates
        // the pairs, so a reader of the table must copy exactly two characters.
        pairs[static_cast<std::size_t>(2 * i)] = kHexDigits[i >> 4];
        pairs[static_cast<std::size_t>(2 * i + 1)] = kHexDigits[i & 0xF];
    }
    return pairs;
}();
constexpr std::array<char, 200> kDecimalPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// Seconds with six decimals, from nanoseconds.
void seconds_of(std::uint64_t ns, std::uint64_t &whole, std::uint64_t &micros) {
    whole = ns / 1000000000u;
    // The rest below a microsecond is cut off, not rounded: 1234567 ns gives 0 and 1234.
    micros = (ns % 1000000000u) / 1000u;
}

// Copies the n bytes at `from` to `to`. A line's words are short: up to 16
// bytes take two fixed-size copies that overlap (of only the bytes given),
// with no call.
TALVEX_LINE_INLINE void copy_bytes(char *to, const char *from, std::size_t n) {
    // For n = 11 the head is bytes 0 to 7 and the tail bytes 3 to 10, so bytes 3 to 7 are written
    // twice with the same values. The lower bound of 8 keeps from + n - 8 from reaching before the
    // start.
    if (n >= 8 && n <= 16) {
        std::uint64_t head = 0, tail = 0;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
        std::uint32_t head = 0, tail = 0;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
    } else if (n < 4) {
        for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    } else {
        std::memcpy(to, from, n);
    }
}

// The decimal digits of a value: 1 to 20.
inline int decimal_digits(std::uint64_t value) {
    static constexpr std::uint64_t kPowers[] = {1u,
                                                10u,
                                                100u,
                                                1000u,
                                                10000u,
                                                100000u,
                                                1000000u,
                                                10000000u,
                                                100000000u,
                                                1000000000u,
                                                10000000000u,
                                                100000000000u,
                                                1000000000000u,
                                                10000000000000u,
                                                100000000000000u,
                                                1000000000000000u,
                                                10000000000000000u,
                                                100000000000000000u,
                                                1000000000000000000u,
                                                10000000000000000000u};
    // log10 from the bit length (1233/4096 is just above log10(2)), then
    // one correction.
    const int guess = ((64 - std::countl_zero(value | 1)) * 1233) >> 12;
    // 999 and 1000 both have 10 bits, so both guess 12330 >> 12 = 3; 999 is below kPowers[3] and
    // gets 3 digits, 1000 gets 4. A 64-bit value guesses 19, the last index of the table.
    // put_decimal() writes values below 10 itself, so only larger ones arrive here.
    return guess + 1 - (value < kPowers[guess] ? 1 : 0);
}

// The two digits of a number below 100.
inline const char *pair_of(std::uint64_t below_100) { return &kDecimalPairs[static_cast<std::size_t>(2 * below_100)]; }

// Writes the decimal digits of `value` so that the last one is just before
// `end`, four digits a step.
inline void write_decimal(char *end, std::uint64_t value) {
    // 1234567 leaves 4567, written as "45" and "67", and goes on as 123; the next loop writes "23"
    // and the last branch "1". The digits come out from the right, so the caller must have placed
    // `end` by the exact digit count.
    while (value >= 10000) {
        const std::uint64_t rest = value % 10000;
        value /= 10000;
        end -= 4;
        std::memcpy(end, pair_of(rest / 100), 2);
        std::memcpy(end + 2, pair_of(rest % 100), 2);
    }
    while (value >= 100) {
        end -= 2;
        std::memcpy(end, pair_of(value % 100), 2);
        value /= 100;
    }
    if (value >= 10) {
        std::memcpy(end - 2, pair_of(value), 2);
    } else {
        end[-1] = static_cast<char>('0' + value);
    }
}

// Whether any of the 8 bytes of `word` is a quote, a backslash or below
// 0x20: a byte that a JSON string must escape.
inline bool needs_escape(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    // The exclusive or turns a byte equal to the quote or backslash into zero, so both searches
    // become a search for a zero byte.
    const std::uint64_t quote = word ^ (kOnes * '"'), backslash = word ^ (kOnes * '\\');
    // A byte below 0x20 (or a zero byte of the two above) borrows into its
    // high bit where the byte's own high bit is clear.
    const std::uint64_t low = (word - kOnes * 0x20) & ~word;
    // A borrow can also mark the byte above a match, but it starts only at a byte that is a match
    // itself, so the yes or no stays right; the position of a mark must not be relied on. Bytes of
    // 0x80 and up are masked out, so UTF-8 text passes as plain.
    return ((low | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHighs) != 0;
}

}  // namespace

// Each primitive checks its room once; one byte always stays free for the
// line feed.
TALVEX_LINE_INLINE void Line::put(std::string_view text) {
    // size_ stays below kCapacity while a line is being built, so the subtraction cannot wrap. A
    // piece that does not fit is dropped whole, and a shorter one after it may still go in: an
    // overflowed line can have gaps, not just a missing end.
    if (text.size() + 1 > kCapacity - size_) {
        overflow_ = true;
        return;
    }
    copy_bytes(buffer_ + size_, text.data(), text.size());
    size_ += text.size();
}

TALVEX_LINE_INLINE void Line::put(char c) {
    // One byte for the character and one for the line feed, so size_ ends at 2047 at most.
    if (size_ + 2 > kCapacity) {
        overflow_ = true;
        return;
    }
    buffer_[size_++] = c;
}

void Line::put_decimal(std::uint64_t value) {
    // Room for the longest value, 20 digits, and the line feed. The test comes before the digits
    // are counted, so near the end of the buffer a short number is refused too.
    if (size_ + 21 > kCapacity) {
        overflow_ = true;
        return;
    }
    if (value < 10) {  // most arguments: a channel, a BAR, a flag
        buffer_[size_++] = static_cast<char>('0' + value);
        return;
    }
    const int digits = decimal_digits(value);
    write_decimal(buffer_ + size_ + digits, value);
    size_ += static_cast<std::size_t>(digits);
}

void Line::put_hex(std::uint64_t value, int digits) {
    // "0x", 16 digits and the line feed make 19, whatever the value's real length.
    if (size_ + 19 > kCapacity) {
        overflow_ = true;
        return;
    }
    // The value's own digits (one for zero), or `digits` of them.
    int n = value == 0 ? 1 : (67 - std::countl_zero(value)) / 4;
    // `digits` is a minimum and never cuts a value: 0x200 has 10 bits, so n = 13 / 4 = 3, and with
    // digits = 2 it stays 3. The cap at 16 keeps the padding within the room checked above.
    if (n < digits) n = digits > 16 ? 16 : digits;
    char *out = buffer_ + size_;
    out[0] = '0';
    out[1] = 'x';
    char *at = out + 2 + n;
    int left = n;
    // Works from the right, a byte at a time: for 0x200 with n = 3 it writes "00", and the odd
    // digit left over is the '2'. Once the value has run out, the same loop supplies the leading
    // zeros.
    for (; left >= 2; left -= 2) {
        at -= 2;
        std::memcpy(at, &kHexPairs[2 * (value & 0xFF)], 2);
        value >>= 8;
    }
    if (left != 0) *--at = kHexDigits[value & 0xF];
    size_ += static_cast<std::size_t>(n) + 2;
}

void Line::put_json_string(std::string_view text) {
    // A plain string (a name, as the tracer's are) is checked and copied
    // eight bytes a step, its last ones in one step too (overlapping the one
    // before); one that needs an escape is written again below.
    const std::size_t n = text.size();
    // Two quotes and the line feed are the 3. The copy lands beyond size_, which moves only once
    // the whole string has proved plain, so a failed attempt leaves nothing in the line.
    if (n + 3 <= kCapacity - size_) {
        char *out = buffer_ + size_ + 1;
        const char *in = text.data();
        bool plain = true;
        if (n >= 8) {
            std::uint64_t word = 0;
            for (std::size_t i = 0; plain && i + 8 <= n; i += 8) {
                std::memcpy(&word, in + i, 8);
                plain = !needs_escape(word);
                std::memcpy(out + i, &word, 8);
            }
            // For n = 11 the loop took bytes 0 to 7 and this step takes 3 to 10. It needs n >= 8,
            // or it would read before the string.
            std::memcpy(&word, in + n - 8, 8);
            plain = plain && !needs_escape(word);
            std::memcpy(out + n - 8, &word, 8);
        } else if (n >= 4) {
            std::uint32_t head = 0, tail = 0;
            std::memcpy(&head, in, 4);
            std::memcpy(&tail, in + n - 4, 4);
            // With 4 to 7 bytes the two overlapping halves fill all 8 bytes of the word with real
            // text; a zero left as padding would count as a byte to escape.
            plain = !needs_escape(head | std::uint64_t{tail} << 32);
            std::memcpy(out, &head, 4);
            std::memcpy(out + n - 4, &tail, 4);
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                const char c = in[i];
                plain = plain && c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20;
                out[i] = c;
            }
        }
        if (plain) {
            out[-1] = '"';
            out[n] = '"';
            size_ += n + 2;
            return;
        }
    }
    // Strings too long for the quick path come here as well, and the single puts then raise
    // overflow_.
    put('"');
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            put('\\');
            put(c);
        } else if (static_cast<unsigned char>(c) < 0x20) {
            put("\\u00");
            put(kHexDigits[(c >> 4) & 0xF]);
            put(kHexDigits[c & 0xF]);
        } else {
            put(c);
        }
    }
    put('"');
}

// The separator and the name of a field, with one room check: names are
// plain words that need no escape.
TALVEX_LINE_INLINE void Line::field(std::string_view name) {
    // Read before it is set: the first field of a group gets no separator, the later ones do.
    const bool separated = has_field_[depth_];
    has_field_[depth_] = true;
    // For "bytes" as a second field, text needs 5 + 1 + 2 = 8 for ", bytes=" and JSON 5 + 3 + 1 =
    // 9 with its comma, quotes and colon. These counts must match the characters stored below,
    // which are written without a further check.
    const std::size_t need = name.size() + (text() ? 1 : 3) + (separated ? (text() ? 2 : 1) : 0);
    if (need + 1 > kCapacity - size_) {
        overflow_ = true;
        return;
    }
    char *out = buffer_ + size_;
    if (separated) {
        *out++ = ',';
        if (text()) *out++ = ' ';
    }
    if (text()) {
        copy_bytes(out, name.data(), name.size());
        out += name.size();
        *out++ = '=';
    } else {
        *out++ = '"';
        copy_bytes(out, name.data(), name.size());
        out += name.size();
        *out++ = '"';
        *out++ = ':';
    }
    size_ = static_cast<std::size_t>(out - buffer_);
}

void Line::open_group(char text_open) {
    // The caller's bracket is used in text only; JSON groups of this kind are objects whatever was
    // asked for.
    if (text()) {
        put(text_open);
    } else {
        put('{');
    }
    // Stops at the last slot, 7, so that depth_ stays a valid index of has_field_.
    if (depth_ + 1 < static_cast<int>(sizeof has_field_)) ++depth_;
    // The slot may still be set from an earlier group at the same depth, which would put a
    // separator before the first field.
    has_field_[depth_] = false;
}

void Line::close_group(char text_close) {
    put(text() ? text_close : '}');
    // Back in the outer group, whose own has_field_ slot was kept, so its next field is separated
    // correctly.
    if (depth_ > 0) --depth_;
}

void Line::begin(std::uint64_t time_ns, std::uint64_t process, std::uint64_t thread) {
    // A Line can be used again and again: this clears what the last line left behind, overflow_
    // included.
    size_ = 0;
    overflow_ = false;
    depth_ = 0;
    has_field_[0] = false;
    if (text()) {
        std::uint64_t whole = 0, micros = 0;
        seconds_of(time_ns, whole, micros);
        char fraction[7] = {'.'};
        // Fills the six places from the right: 1234 gives "34", "12" and "00", so ".001234".
        // put_decimal() would lose the leading zeros.
        for (int i = 5; i > 0; i -= 2) {
            std::memcpy(fraction + i, pair_of(micros % 100), 2);
            micros /= 100;
        }
        put_decimal(whole);
        put(std::string_view(fraction, sizeof fraction));
        put(' ');
        put_decimal(process);
        put('/');
        put_decimal(thread);
        put(' ');
        return;
    }
    // This outermost brace is not counted in depth_; the finish() methods close it themselves.
    put("{\"time_ns\":");
    put_decimal(time_ns);
    put(",\"process\":");
    put_decimal(process);
    put(",\"thread\":");
    put_decimal(thread);
}

void Line::call(std::uint64_t time_ns, std::uint64_t process, std::uint64_t thread, std::string_view operation) {
    begin(time_ns, process, thread);
    if (text()) {
        put(operation);
    } else {
        put(",\"call\":");
        put_json_string(operation);
        put(",\"args\":");
    }
    // Depth 1 from here on: the arguments are its fields, and status() closes it.
    open_group('(');
}

void Line::notification(std::uint64_t time_ns, std::uint64_t process, std::uint64_t thread) {
    begin(time_ns, process, thread);
    put(text() ? "notification" : ",\"notification\":");
    open_group('(');
}

void Line::decimal(std::string_view name, std::uint64_t value) {
    field(name);
    put_decimal(value);
}

void Line::hex(std::string_view name, std::uint64_t value, int digits) {
    field(name);
    if (text()) {
        put_hex(value, digits);
    } else {
        // JSON has no hexadecimal numbers, so `digits` has no effect here.
        put_decimal(value);
    }
}

void Line::null(std::string_view name) {
    field(name);
    put("null");
}

void Line::word(std::string_view name, std::string_view value) {
    field(name);
    if (text()) {
        // Written without quotes or escapes. read_text() takes the first " = " after the opening
        // bracket as the start of the status, so an argument's value must not contain one.
        put(value);
    } else {
        put_json_string(value);
    }
}

void Line::bytes(std::string_view name, const std::uint8_t *data, std::size_t size) {
    field(name);
    if (!text()) put('[');
    // With size 0 the loop writes nothing: JSON gets [], text just "name=".
    for (std::size_t i = 0; i < size; ++i) {
        if (i > 0) put(text() ? ' ' : ',');
        if (text()) {
            put_hex(data[i], 2);
        } else {
            put_decimal(data[i]);
        }
    }
    if (!text()) put(']');
}

void Line::begin_record(std::string_view name) {
    // The record's name counts as a field of the outer group; its members are then tracked one
    // level deeper.
    field(name);
    open_group('{');
}

void Line::end_record() { close_group('}'); }

void Line::note(std::string_view remark) {
    // Does not mark the group as having a field, so a remark alone does not keep the results part
    // alive in finish().
    if (text()) put(remark);
}

void Line::status(std::uint32_t value, std::string_view name) {
    while (depth_ > 1) end_record();  // records left open by mistake
    close_group(')');
    results_start_ = size_;
    if (text()) {
        put(" = ");
        put_hex(value, 0);
        put(" (");
        put(name);
        put(')');
        // Marks the end of "(success)", before the arrow, so that finish() can cut the arrow off
        // again when no result follows. The JSON branch marks the place before ,"out":{ for the
        // same reason.
        results_start_ = size_;
        put(" -> ");
    } else {
        put(",\"status\":");
        put_decimal(value);
        put(",\"status_name\":");
        put_json_string(name);
        results_start_ = size_;
        put(",\"out\":{");
    }
    // The results are a group of their own, in text without brackets.
    depth_ = 1;
    // Clears the mark the arguments left at this depth; otherwise the first result would get a
    // separator and an empty results part would look filled.
    has_field_[1] = false;
}

void Line::finish(std::uint64_t duration_ns) {
    while (depth_ > 1) end_record();
    if (!has_field_[depth_]) {
        size_ = results_start_;  // nothing came back: no results part
    } else if (!text()) {
        // Closes the "out" object, whose brace status() wrote as part of a string and not through
        // open_group().
        put('}');
    }
    depth_ = 0;
    if (text()) {
        put(" <");
        put_decimal(duration_ns / 1000u);
        put('.');
        // Three digits with their zeros kept: 12045 ns is written as 12.045, the form take_fixed()
        // expects with three decimals.
        const std::uint64_t rest = duration_ns % 1000u;
        put(static_cast<char>('0' + rest / 100));
        put(static_cast<char>('0' + rest / 10 % 10));
        put(static_cast<char>('0' + rest % 10));
        put(" us>");
    } else {
        put(",\"duration_ns\":");
        put_decimal(duration_ns);
        put('}');
    }
    buffer_[size_++] = '\n';  // room for it is always kept
}

void Line::finish() {
    while (depth_ > 1) end_record();
    // The notification's own group; there is no status, result or duration to add.
    close_group(')');
    if (!text()) put('}');
    // Takes the spare byte without a check, so a line is to be finished once, and begun anew
    // before the next.
    buffer_[size_++] = '\n';
}

// ---- Reading -----------------------------------------------------------------

namespace {

bool take_decimal(std::string_view &text, std::uint64_t &value) {
    // Takes digits only, no sign or leading space, and fails on a value beyond 64 bits. On failure
    // `text` and `value` are left as they were.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(result.ptr - text.data()));
    return true;
}

bool take_hex(std::string_view &text, std::uint64_t &value) {
    if (text.substr(0, 2) != "0x") return false;
    // from_chars does not accept the prefix in base 16, so it goes first. When the digits then
    // fail, `text` has already lost it; the caller gives up the line in that case.
    text.remove_prefix(2);
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (result.ec != std::errc() || result.ptr == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(result.ptr - text.data()));
    return true;
}

bool take(std::string_view &text, std::string_view expected) {
    // substr() stops at the end of `text`, so a text shorter than `expected` simply compares
    // unequal.
    if (text.substr(0, expected.size()) != expected) return false;
    text.remove_prefix(expected.size());
    return true;
}

// "S.UUUUUU" in nanoseconds, or "U.NNN" microseconds with three decimals.
bool take_fixed(std::string_view &text, int decimals, std::uint64_t scale, std::uint64_t &ns) {
    std::uint64_t whole = 0;
    if (!take_decimal(text, whole) || !take(text, ".")) return false;
    if (text.size() < static_cast<std::size_t>(decimals)) return false;
    std::uint64_t fraction = 0;
    for (int i = 0; i < decimals; ++i) {
        if (text[static_cast<std::size_t>(i)] < '0' || text[static_cast<std::size_t>(i)] > '9') return false;
        fraction = fraction * 10 + static_cast<std::uint64_t>(text[static_cast<std::size_t>(i)] - '0');
    }
    text.remove_prefix(static_cast<std::size_t>(decimals));
    // "0.001234" with a scale of 1000000000 gives 1234 * 1000 = 1234000 ns; "0.412" with a scale
    // of 1000 gives 412 * 1. Any count other than 6 is divided as three decimals, so a new
    // precision needs its own divisor.
    ns = whole * scale + fraction * (scale / (decimals == 6 ? 1000000u : 1000u));
    return true;
}

std::optional<Entry> read_text(std::string_view line) {
    // The names in the entry are views into `line`, so the bytes of the line must outlive the
    // entry.
    Entry entry;
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (!take_fixed(line, 6, 1000000000u, entry.time_ns) || !take(line, " ")) return std::nullopt;
    if (!take_decimal(line, entry.process) || !take(line, "/") || !take_decimal(line, entry.thread) ||
        !take(line, " ")) {
        return std::nullopt;
    }
    const std::size_t open = line.find('(');
    if (open == std::string_view::npos || open == 0) return std::nullopt;
    const std::string_view name = line.substr(0, open);
    // Only the head of a notification is read; what stands in its brackets is not checked.
    if (name == "notification") {
        entry.kind = Entry::Kind::notification;
        return entry;
    }
    entry.call = name;
    // The arguments hold "name=value" pairs only: " = " begins the result.
    const std::size_t result = line.find(" = ", open);
    if (result == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(result + 3);
    std::uint64_t status = 0;
    if (!take_hex(rest, status) || status > 0xFFFFFFFFu) return std::nullopt;
    entry.status = static_cast<std::uint32_t>(status);
    if (!take(rest, " (")) return std::nullopt;
    // The status name ends at the first closing bracket, so a name holding one would be read
    // short.
    const std::size_t name_end = rest.find(')');
    if (name_end == std::string_view::npos) return std::nullopt;
    entry.status_name = rest.substr(0, name_end);
    // Searched from the end, so a " <" among the results is passed over; one found before the
    // status means the duration is absent.
    const std::size_t duration = line.rfind(" <");
    if (duration == std::string_view::npos || duration < result) return std::nullopt;
    std::string_view tail = line.substr(duration + 2);
    // The unit must be the very end of the line, so a line cut off in its duration is refused.
    if (!take_fixed(tail, 3, 1000u, entry.duration_ns) || tail != " us>") return std::nullopt;
    return entry;
}

// The JSON form: the top-level members of one object, as written above.
class JsonScanner {
public:
    explicit JsonScanner(std::string_view text) : text_(text) {}

    // Calls `member` with each top-level key and the raw text of its value, quotes and brackets
    // included. The calls happen while scanning, so a malformed line may have delivered some
    // members before false comes back; the caller must look at the result before using them.
    template <typename Member>
    bool members(Member &&member) {
        skip_space();
        if (!eat('{')) return false;
        skip_space();
        if (eat('}')) return true;
        for (;;) {
            std::string_view key;
            if (!string(key)) return false;
            skip_space();
            if (!eat(':')) return false;
            skip_space();
            const std::size_t start = pos_;
            if (!skip_value()) return false;
            member(key, text_.substr(start, pos_ - start));
            skip_space();
            if (eat(',')) {
                skip_space();
                continue;
            }
            return eat('}');
        }
    }

private:
    void skip_space() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r')) ++pos_;
    }
    bool eat(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // A string without escapes inside its quotes (as the trace writes names).
    bool string(std::string_view &out) {
        if (!eat('"')) return false;
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] != '"') {
            // Steps over the escaped byte too, so that \" does not end the string; the escapes
            // stay in the text as written. A backslash at the very end can carry pos_ one past the
            // text, hence the >= below.
            if (text_[pos_] == '\\') ++pos_;
            ++pos_;
        }
        if (pos_ >= text_.size()) return false;
        out = text_.substr(start, pos_ - start);
        ++pos_;
        return true;
    }
    bool skip_value() {
        if (pos_ >= text_.size()) return false;
        const char c = text_[pos_];
        if (c == '"') {
            std::string_view ignored;
            return string(ignored);
        }
        // Nested values are walked by recursion, so a comma or brace inside "args" is not taken
        // for one of the outer object.
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++pos_;
            skip_space();
            if (eat(close)) return true;
            for (;;) {
                if (c == '{') {
                    std::string_view key;
                    if (!string(key)) return false;
                    skip_space();
                    if (!eat(':')) return false;
                    skip_space();
                }
                if (!skip_value()) return false;
                skip_space();
                if (eat(',')) {
                    skip_space();
                    continue;
                }
                return eat(close);
            }
        }
        // A number or a word like null is only delimited, not checked; an empty one is refused.
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '}' && text_[pos_] != ']' &&
               text_[pos_] != ' ') {
            ++pos_;
        }
        return pos_ > start;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

std::optional<Entry> read_json(std::string_view line) {
    Entry entry;
    bool has_time = false, has_call = false, has_notification = false, has_status = false, has_duration = false;
    bool bad = false;
    auto number = [&](std::string_view value, std::uint64_t &out) {
        // `value` is a copy of the view and must be used up entirely: "12x", "-1" and "1.5" all
        // make the line bad.
        if (!take_decimal(value, out) || !value.empty()) bad = true;
    };
    JsonScanner scanner(line);
    const bool ok = scanner.members([&](std::string_view key, std::string_view value) {
        if (key == "time_ns") {
            number(value, entry.time_ns);
            has_time = true;
        } else if (key == "process") {
            number(value, entry.process);
        } else if (key == "thread") {
            number(value, entry.thread);
        } else if (key == "call") {
            if (value.size() < 2 || value.front() != '"') {
                bad = true;
            } else {
                // Drops the two quotes; skip_value() has already made sure that the closing one is
                // there.
                entry.call = value.substr(1, value.size() - 2);
            }
            has_call = true;
        } else if (key == "notification") {
            has_notification = true;
        } else if (key == "status") {
            std::uint64_t status = 0;
            number(value, status);
            if (status > 0xFFFFFFFFu) bad = true;
            entry.status = static_cast<std::uint32_t>(status);
            has_status = true;
        } else if (key == "status_name") {
            if (value.size() < 2 || value.front() != '"') {
                bad = true;
            } else {
                entry.status_name = value.substr(1, value.size() - 2);
            }
        } else if (key == "duration_ns") {
            number(value, entry.duration_ns);
            has_duration = true;
        }
    });
    // `bad` is never cleared, so one malformed known member rejects the line. Keys not named
    // above, such as "args" and "out", are passed over.
    if (!ok || bad || !has_time) return std::nullopt;
    // A notification needs only its time; a line with both keys is held to the rules for a call.
    if (has_notification && !has_call) {
        entry.kind = Entry::Kind::notification;
        return entry;
    }
    // Process, thread and status name are not required: when absent they keep the defaults of
    // Entry.
    if (!has_call || !has_status || !has_duration || entry.call.empty()) return std::nullopt;
    return entry;
}

}  // namespace

std::optional<Entry> read_line(std::string_view line) {
    // A file with CRLF line ends leaves this byte behind, and read_text() would refuse it after "
    // us>".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The brace must be the first byte: leading spaces are skipped for the text form only.
    if (!line.empty() && line.front() == '{') return read_json(line);
    return read_text(line);
}

}  // namespace talvex_trace

// Just enough JSON for the tool's --json output and the panel's answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace talvex_tool {

// The length of the well-formed UTF-8 sequence at the start of `text`
// (shortest form, no surrogate, at most U+10FFFF), or 0 when it starts
// with none.
inline std::size_t utf8_sequence(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong form
        if (lead == 0xED) high = 0x9F;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // not past U+10FFFF
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

// True when every byte of `text` is part of well-formed UTF-8.
inline bool is_utf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = utf8_sequence(text);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

// `text` as a JSON string: always well-formed UTF-8, each byte that is not
// part of a UTF-8 character replaced by U+FFFD (the replacement character).
inline std::string json_string(const std::string &text) {
    std::string out = "\"";
    std::string_view rest(text);
    while (!rest.empty()) {
        const char c = rest.front();
        const std::size_t length = utf8_sequence(rest);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            rest.remove_prefix(1);
            continue;
        }
        if (length > 1) {
            out.append(rest.substr(0, length));
            rest.remove_prefix(length);
            continue;
        }
        rest.remove_prefix(1);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// One JSON object on one line, its fields in the order they are added:
//   JsonObject o; o.add("board", 1).add("model", "TALVEX-DIO32"); o.text()
class JsonObject {
public:
    JsonObject &add(const std::string &key, const std::string &value) { return raw(key, json_string(value)); }
    JsonObject &add(const std::string &key, const char *value) { return raw(key, json_string(value)); }
    JsonObject &add(const std::string &key, bool value) { return raw(key, value ? "true" : "false"); }
    JsonObject &add(const std::string &key, std::uint64_t value) { return raw(key, std::to_string(value)); }
    JsonObject &add(const std::string &key, std::uint32_t value) { return raw(key, std::to_string(value)); }
    JsonObject &add(const std::string &key, std::int64_t value) { return raw(key, std::to_string(value)); }
    JsonObject &add(const std::string &key, std::int32_t value) { return raw(key, std::to_string(value)); }
    JsonObject &null(const std::string &key) { return raw(key, "null"); }
    // A value already in JSON (an object, an array, a formatted number).
    JsonObject &raw(const std::string &key, const std::string &json) {
        text_ += (text_.empty() ? "{" : ", ") + json_string(key) + ": " + json;
        return *this;
    }
    std::string text() const { return text_.empty() ? "{}" : text_ + "}"; }

private:
    std::string text_;
};

}  // namespace talvex_tool

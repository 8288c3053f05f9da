// A small writer of JSON text for the panel's answers: objects, arrays and
// plain values, with the commas and the escaping done in one place.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"

namespace talvex_tool::panel {

class JsonWriter {
public:
    JsonWriter &begin_object() { return open('{'); }
    JsonWriter &end_object() { return close('}'); }
    JsonWriter &begin_array() { return open('['); }
    JsonWriter &end_array() { return close(']'); }

    JsonWriter &key(std::string_view name) {
        comma();
        out_ += json_string(std::string(name));
        out_ += ':';
        after_key_ = true;
        return *this;
    }
    JsonWriter &value(std::string_view text) { return raw(json_string(std::string(text))); }
    JsonWriter &value(const char *text) { return value(std::string_view(text)); }
    JsonWriter &value(bool flag) { return raw(flag ? "true" : "false"); }
    JsonWriter &value(std::int64_t number) { return raw(std::to_string(number)); }
    JsonWriter &value(std::uint64_t number) { return raw(std::to_string(number)); }
    JsonWriter &value(std::int32_t number) { return value(static_cast<std::int64_t>(number)); }
    JsonWriter &value(std::uint32_t number) { return value(static_cast<std::uint64_t>(number)); }
    JsonWriter &value(double number) {
        char text[32];
        std::snprintf(text, sizeof text, "%.6g", number);
        return raw(text);
    }
    JsonWriter &null() { return raw("null"); }
    // An absent value as null; a present one as value() writes it, or as
    // `write(json, v)` writes it (an object of its own).
    template <class T>
    JsonWriter &value(const std::optional<T> &maybe) {
        return maybe ? value(*maybe) : null();
    }
    template <class T, class Write>
    JsonWriter &value(const std::optional<T> &maybe, Write &&write) {
        if (!maybe) return null();
        write(*this, *maybe);
        return *this;
    }
    // Text that is JSON already.
    JsonWriter &raw(std::string_view json) {
        comma();
        out_ += json;
        return *this;
    }

    template <class T>
    JsonWriter &field(std::string_view name, const T &v) {
        key(name);
        return value(v);
    }

    const std::string &text() const { return out_; }

private:
    JsonWriter &open(char bracket) {
        comma();
        out_ += bracket;
        first_.push_back(true);
        return *this;
    }
    JsonWriter &close(char bracket) {
        out_ += bracket;
        first_.pop_back();
        return *this;
    }
    void comma() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (first_.empty()) return;
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }

    std::string out_;
    std::vector<bool> first_;
    bool after_key_ = false;
};

}  // namespace talvex_tool::panel

/*
 * Turns an HTTP request's parameters, path and body into checked numbers, a scope trigger or the
 * words to send. Numbers go through check_number before parse_number's result is dereferenced, and
 * a refusal becomes a BadRequest that names the parameter. The trigger and pattern readers are
 * built on number and number_or, so a default replaces only a missing parameter and not a wrong
 * one. Nothing is kept between calls.
 */
#include "parameters.h"

#include <algorithm>

#include "errors.h"
#include "http.h"
#include "json.h"
#include "numbers.h"
#include "outcome.h"
#include "talvex.h"
#include "word_files.h"

namespace talvex_tool::panel {

// A parameter that is present but empty counts as given, so it goes to check_number and not to the
// "is required" error.
std::uint64_t number(const httplib::Request &req, const char *name, std::uint64_t min, std::uint64_t max) {
    if (!req.has_param(name)) throw BadRequest(std::string(name) + " is required");
    const std::string text = req.get_param_value(name);
    const std::string problem = check_number(text, min, max);
    if (!problem.empty()) throw BadRequest(std::string(name) + ": " + problem);
    return *parse_number(text);
}

// `otherwise` is returned as it is, without a check against min and max.
std::uint64_t number_or(const httplib::Request &req, const char *name, std::uint64_t min, std::uint64_t max,
                        std::uint64_t otherwise) {
    return req.has_param(name) ? number(req, name, min, max) : otherwise;
}

// A value such as 2 is refused by the range 0 to 1; it is not taken as true.
bool flag(const httplib::Request &req, const char *name, bool otherwise) {
    if (!req.has_param(name)) return otherwise;
    return number(req, name, 0, 1) != 0;
}

std::uint32_t board_of(const httplib::Request &req) {
    // The first capture group of the route's pattern, so a route that uses this function must
    // capture the board's number first.
    const std::string text = req.matches[1];
    const std::string problem = check_number(text, 1, TALVEX_MAX_BOARDS);
    if (!problem.empty()) throw BadRequest("board: " + problem);
    return static_cast<std::uint32_t>(*parse_number(text));
}

namespace {

std::string text_or(const httplib::Request &req, const char *name, const char *otherwise) {
    return req.has_param(name) ? req.get_param_value(name) : otherwise;
}

}  // namespace

Trigger trigger_of(const httplib::Request &req) {
    Trigger trigger;
    // A missing mode is read as "", which matches no mode name, so this parameter is in effect
    // required.
    const std::string mode = text_or(req, "mode", "");
    const std::optional<TriggerMode> named_mode = mode_named(mode);
    if (!named_mode) throw BadRequest("mode: '" + mode + "' is not off, auto, normal or single");
    trigger.mode = *named_mode;
    const std::string on = text_or(req, "on", "value");
    if (on != "value" && on != "bit") throw BadRequest("on: '" + on + "' is not value or bit");
    trigger.on_bit = on == "bit";
    // The bit and the level are both read and checked whichever of them `on` selects: bit=40 is
    // refused even with on=value.
    trigger.bit = static_cast<unsigned>(number_or(req, "bit", 0, 31, 0));
    trigger.level = u32(number_or(req, "level", 0, 0xFFFFFFFFu, 0));
    const std::string type = text_or(req, "type", "rising");
    const std::optional<TriggerType> named_type = type_named(type);
    if (!named_type) throw BadRequest("type: '" + type + "' is not rising, falling, either, high or low");
    trigger.type = *named_type;
    trigger.position = static_cast<unsigned>(number_or(req, "position", 0, 100, 10));
    return trigger;
}

namespace {

// 16u << 20 is 16,777,216 words, or 64 MiB at four bytes each. The limit is checked before the
// vector is allocated.
constexpr std::uint64_t kMaxPatternWords = 16u << 20;  // words of a generated pattern

// The words of the file in the request's body, by the rules of talvex send.
std::vector<std::uint32_t> file_words(const httplib::Request &req, std::string &description) {
    const std::string name = req.has_param("name") ? req.get_param_value("name") : "the file";
    // The name goes into the panel's state and its messages, which are
    // UTF-8 text.
    if (!is_utf8(name)) throw BadRequest("name: the file's name is not UTF-8 text");
    const std::string format_text = req.has_param("format") ? req.get_param_value("format") : "";
    Format format;
    // UsageError is the command line's error for bad input; here and around the reader it is
    // turned into BadRequest, so that the page is told what is wrong with its request.
    try {
        format = resolve_format(format_text, name);
    } catch (const UsageError &e) {
        throw BadRequest(e.what());
    }
    std::vector<std::uint32_t> words;
    try {
        WordReader reader(name, req.body, format);
        std::vector<std::uint32_t> block(TALVEX_MAX_WORDS);
        // A count of 0 ends the loop. Only the first `count` words of the block are copied, since
        // a read may fill just part of it and the rest would be left from the read before.
        while (const std::size_t count = reader.read(block)) {
            words.insert(words.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(count));
        }
    } catch (const UsageError &e) {
        throw BadRequest(e.what());
    }
    if (words.empty()) throw BadRequest(name + " holds no words");
    description = "file " + name;
    return words;
}

// The words of a generated pattern.
std::vector<std::uint32_t> generated_words(const httplib::Request &req, const std::string &pattern,
                                           std::string &description) {
    // The count is read before the pattern's name is examined, so a request that lacks both is
    // told about words first.
    const std::uint64_t count = number(req, "words", 1, kMaxPatternWords);
    std::vector<std::uint32_t> words(static_cast<std::size_t>(count));
    if (pattern == "counter") {
        const auto start = u32(number_or(req, "start", 0, 0xFFFFFFFFu, 0));
        // The sum wraps at 32 bits: a start of 4294967295 gives 4294967295, 0, 1.
        for (std::size_t i = 0; i < words.size(); ++i) words[i] = start + static_cast<std::uint32_t>(i);
        description = "counter from " + std::to_string(start);
    } else if (pattern == "ramp") {
        const auto start = u32(number_or(req, "start", 0, 0xFFFFFFFFu, 0));
        const auto step = u32(number_or(req, "step", 0, 0xFFFFFFFFu, 1));
        const auto period = number_or(req, "period", 1, 0xFFFFFFFFu, 256);
        for (std::size_t i = 0; i < words.size(); ++i) {
            // The minimum period of 1 keeps the modulo from dividing by zero. Start 10, step 5 and
            // period 3 give 10, 15, 20, 10. The arithmetic wraps at 32 bits, so a step of
            // 4294967295 counts down by one.
            words[i] = start + step * static_cast<std::uint32_t>(i % period);
        }
        description =
            "ramp from " + std::to_string(start) + " by " + std::to_string(step) + ", period " + std::to_string(period);
    } else if (pattern == "constant") {
        // Unlike start, step and period, the constant's value has no default.
        const auto value = u32(number(req, "value", 0, 0xFFFFFFFFu));
        std::fill(words.begin(), words.end(), value);
        description = "constant " + std::to_string(value);
    } else {
        throw BadRequest("pattern: '" + pattern + "' is not counter, ramp, constant or file");
    }
    return words;
}

}  // namespace

// A missing pattern becomes "", which generated_words refuses with the list of valid names once
// the word count has passed.
std::vector<std::uint32_t> pattern_words(const httplib::Request &req, std::string &description) {
    const std::string pattern = req.has_param("pattern") ? req.get_param_value("pattern") : "";
    if (pattern == "file") return file_words(req, description);
    return generated_words(req, pattern, description);
}

}  // namespace talvex_tool::panel

/*
 * Turns the bytes of an HTTP/1 request head into an httplib::Request, and an httplib::Response
 * back into bytes, without touching a socket. scan_head goes first, each time more bytes come, and
 * finds where the head ends or why it is refused; the caller's HeadProgress carries its place from
 * call to call. read_head then parses just those bytes and gives a refusal status, or the body's
 * length and whether the connection may go on. On the way out, answer_text and stream_head share
 * the status line and fields and differ in how the client learns where the body ends.
 */
#include "http_text.h"

#include "http.h"

#include <cctype>
#include <vector>

namespace talvex_tool::panel {

namespace {

// The longest request line whose address is at most the limit: a method of
// up to 20 letters, the version and the spaces.
constexpr std::size_t kRequestLineBesidesTarget = 32;

// Lines may end in CR LF or a bare LF. One CR is taken off; a second one stays, and is_field_value
// refuses it.
std::string_view without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

bool is_token_char(unsigned char c) {
    return std::isalnum(c) != 0 || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (!is_token_char(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// A field value's bytes: visible characters, spaces, tabs and bytes past
// ASCII; no control character.
bool is_field_value(std::string_view text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7F) return false;
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

// True when the comma-separated list holds `token` (any letter case).
bool list_has(std::string_view list, std::string_view token) {
    // The trailing comma that read_head leaves is harmless: for "close," the first item is
    // "close", and what remains is empty and ends the loop.
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (equal_ignoring_case(trimmed(list.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX escapes decoded, and '+' as a space where `plus_is_space`; a '%' that
// starts no escape stays as it is.
std::string decoded(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both digits must be there: "%41" gives 4 * 16 + 1 = 65, 'A', while "%4" stays as it is.
        // One pass only, so "%2541" becomes "%41" and no further.
        if (c == '%' && i + 2 < text.size()) {
            const int high = hex_digit(text[i + 1]), low = hex_digit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += plus_is_space && c == '+' ? ' ' : c;
    }
    return out;
}

// Splits before it decodes, so an escaped %26 or %3D stays inside its key or value. "a" gives an
// empty value, "a=b=c" gives "b=c", a pair without a key is dropped, and a repeated key keeps each
// of its values.
void read_query(std::string_view query, httplib::Params &params) {
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t equals = pair.find('=');
        const std::string_view key = pair.substr(0, equals);
        const std::string_view value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        if (!key.empty()) params.emplace(decoded(key, true), decoded(value, true));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
}

}  // namespace

// Between calls `bytes` may only grow at its end, since `progress` holds an offset into it; a new
// head needs a fresh `progress`. Whole lines are not scanned again, only the unfinished last one.
HeadScan scan_head(std::string_view bytes, HeadProgress &progress, const HeadLimits &limits) {
    HeadScan scan;
    const auto refuse = [&](int status) {
        scan.kind = HeadScan::refused;
        scan.status = status;
        return scan;
    };
    std::size_t pos = progress.line_start;
    for (;;) {
        const std::size_t end = bytes.find('\n', pos);
        const std::size_t line_length = (end == std::string_view::npos ? bytes.size() : end) - pos;
        // Tested before the line's end is known, so that an endless request line is refused
        // without waiting for its newline.
        if (progress.lines == 0 && line_length > limits.max_target + kRequestLineBesidesTarget) return refuse(414);
        if (end == std::string_view::npos) {
            progress.line_start = pos;
            // The front reads up to one byte past max_bytes, and that byte is what brings the 431
            // for a head still unfinished; a head of exactly max_bytes passes.
            return bytes.size() > limits.max_bytes ? refuse(431) : scan;
        }
        if (end + 1 > limits.max_bytes) return refuse(431);
        const std::string_view line = without_cr(bytes.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty()) {
            if (progress.lines == 0) continue;  // before the request line
            progress.line_start = pos;
            scan.kind = HeadScan::complete;
            scan.length = pos;
            return scan;
        }
        ++progress.lines;
        if (progress.lines - 1 > limits.max_fields) return refuse(431);
    }
}

// Expects the bytes that scan_head measured. They hold no blank line between the fields, which the
// look at line.front() below relies on; blank lines at either end are dropped here.
Head read_head(std::string_view head, httplib::Request &req) {
    Head result;
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        const std::size_t end = head.find('\n');
        const std::string_view line = without_cr(head.substr(0, end));
        if (!line.empty() || !lines.empty()) lines.push_back(line);
        if (end == std::string_view::npos) break;
        head.remove_prefix(end + 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    const auto refuse = [&](int status) {
        result.refusal = status;
        return result;
    };
    if (lines.empty()) return refuse(400);

    // METHOD SP TARGET SP VERSION, each part without spaces.
    const std::string_view request_line = lines.front();
    const std::size_t first = request_line.find(' ');
    // Without this test, npos + 1 would wrap to 0 and search from the start again.
    const std::size_t second = first == std::string_view::npos ? first : request_line.find(' ', first + 1);
    if (second == std::string_view::npos || request_line.find(' ', second + 1) != std::string_view::npos) return refuse(400);
    const std::string_view method = request_line.substr(0, first);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 bytes from 4: "/a".
    const std::string_view target = request_line.substr(first + 1, second - first - 1);
    const std::string_view version = request_line.substr(second + 1);
    if (!is_token(method) || target.empty() || target.front() != '/') return refuse(400);
    for (const char c : target) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F) return refuse(400);
    }
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        // "HTTP/2.0" has the right shape and gets 505; "HTTP/11" does not and gets 400.
        const bool looks_like_one = version.size() == 8 && version.substr(0, 5) == "HTTP/" &&
                                    std::isdigit(static_cast<unsigned char>(version[5])) && version[6] == '.' &&
                                    std::isdigit(static_cast<unsigned char>(version[7]));
        return refuse(looks_like_one ? 505 : 400);
    }
    // Copies, not views: the front erases the head from its buffer right after this call.
    req.method = std::string(method);
    req.target = std::string(target);
    req.version = std::string(version);
    const std::size_t question = target.find('?');
    // The split at '?' comes before decoding, so an escaped %3F stays part of the path.
    req.path = decoded(target.substr(0, question), false);
    if (question != std::string_view::npos) read_query(target.substr(question + 1), req.params);

    bool has_length = false;
    bool by_transfer_encoding = false;
    std::string connection;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.front() == ' ' || line.front() == '\t') return refuse(400);  // a folded line
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return refuse(400);
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (!is_token(name) || !is_field_value(value)) return refuse(400);
        if (equal_ignoring_case(name, "Content-Length")) {
            // Eighteen digits stay below 10^18, so the sum below cannot overflow a 64-bit size_t.
            if (value.empty() || value.size() > 18) return refuse(400);
            std::size_t length = 0;
            for (const char c : value) {
                if (c < '0' || c > '9') return refuse(400);
                length = length * 10 + static_cast<std::size_t>(c - '0');
            }
            // A repeated length is accepted only when it agrees, or the body's end would be
            // ambiguous.
            if (has_length && length != result.content_length) return refuse(400);
            has_length = true;
            result.content_length = length;
        } else if (equal_ignoring_case(name, "Transfer-Encoding")) {
            by_transfer_encoding = true;
        } else if (equal_ignoring_case(name, "Connection")) {
            connection += std::string(value) + ",";
        }
        req.headers.emplace(std::string(name), std::string(value));
    }
    // Decided after the loop because the two fields may come in either order. No transfer coding
    // is read here, so the client is asked for a length (411), or refused with 400 if it sent
    // both.
    if (by_transfer_encoding) return refuse(has_length ? 400 : 411);
    // HTTP/1.1 stays open unless told "close"; HTTP/1.0 closes unless told "keep-alive".
    result.keep_alive = version == "HTTP/1.1" ? !list_has(connection, "close") : list_has(connection, "keep-alive");
    return result;
}

const char *reason_of(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
}

namespace {

std::string status_and_fields(const httplib::Response &res) {
    // A status outside three digits, such as the -1 that httplib starts with, goes out as 200.
    const int status = res.status < 100 || res.status > 999 ? 200 : res.status;
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) + "\r\n";
    for (const auto &[name, value] : res.headers) {
        // A line break in a name or value would start another field or end the head, so such a
        // field is left out. The length and connection fields are left out too, as the callers
        // write their own.
        if (name.empty() || name.find_first_of("\r\n:") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos || equal_ignoring_case(name, "Content-Length") ||
            equal_ignoring_case(name, "Connection") || equal_ignoring_case(name, "Transfer-Encoding")) {
            continue;
        }
        text += name + ": " + value + "\r\n";
    }
    return text;
}

}  // namespace

// `keep_alive` only words the field here; the caller must then keep or end the connection to
// match.
std::string answer_text(const httplib::Response &res, bool keep_alive) {
    std::string text = status_and_fields(res);
    text += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
    text += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    text += res.body;
    return text;
}

// With no length given, the client takes the end of the connection as the end of the stream.
std::string stream_head(const httplib::Response &res) { return status_and_fields(res) + "Connection: close\r\n\r\n"; }

}  // namespace talvex_tool::panel


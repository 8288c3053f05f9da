// The text of HTTP/1.1 as the panel's server reads and writes it: a
// request's head, looked at while it arrives and refused as soon as it
// passes a limit, then read into the request that the handlers take; and
// the text of an answer. Pure functions of the bytes, so that each rule is
// testable on its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace talvex_tool::panel {

struct HeadLimits {
    std::size_t max_bytes = 64 * 1024;  // the request line, the header fields and their line ends
    std::size_t max_fields = 100;
    std::size_t max_target = 8 * 1024;  // the request line's address
};

// What the bytes of a head received so far show.
struct HeadScan {
    enum Kind {
        incomplete,  // no end yet, and no limit passed
        complete,    // `length` bytes, the blank line included
        refused,     // `status` says why: 414 (the address) or 431 (the fields)
    } kind = incomplete;
    std::size_t length = 0;
    int status = 0;
};

// How far the scan of one head has come, kept by the caller between calls.
struct HeadProgress {
    std::size_t line_start = 0;  // where the line not yet ended starts
    std::size_t lines = 0;       // lines ended so far, the request line included
};

// Scans a head as it arrives: `bytes` is everything received of it so far,
// and `progress` what earlier calls found of it (a new one for each head),
// so that each byte is looked at once. Line ends are CRLF or LF; empty
// lines before the request line are passed over, and count in its bytes.
HeadScan scan_head(std::string_view bytes, HeadProgress &progress, const HeadLimits &limits);

// What a complete head asks.
struct Head {
    int refusal = 0;  // 0, or the status that refuses it: 400, 411 (a body not by its length), 505
    std::size_t content_length = 0;
    bool keep_alive = false;  // the client keeps the connection for another request
};

// Reads a complete head (as scan_head found it) into `req`: the method, the
// address (`target`), its path with its %XX escapes decoded, the query's
// parameters (%XX and '+' decoded), the version and every header field, in
// order, its value without the spaces around it.
Head read_head(std::string_view head, httplib::Request &req);

// The reason phrase of a status.
const char *reason_of(int status);

// The text of an answer: its status line, `res`'s header fields, the length
// of its body, whether the connection stays, and the body. A field whose
// name or value holds a line end is left out.
std::string answer_text(const httplib::Response &res, bool keep_alive);

// The head of an answer whose body goes on until the connection ends (a
// stream of events): its status line and `res`'s header fields.
std::string stream_head(const httplib::Response &res);

}  // namespace talvex_tool::panel

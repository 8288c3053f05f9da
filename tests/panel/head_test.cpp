// A request's head as the panel's server reads it: found whole however it
// is cut into pieces, refused at the limit that it passes, and read into
// the request that the handlers and the access rules take.
#include <gtest/gtest.h>
#include "http.h"

#include <string>

#include "http_text.h"

namespace {

using talvex_tool::panel::HeadLimits;
using talvex_tool::panel::HeadProgress;
using talvex_tool::panel::HeadScan;
using talvex_tool::panel::read_head;
using talvex_tool::panel::scan_head;

// Scans `bytes` as if they came `piece` bytes at a time.
HeadScan scan_in_pieces(const std::string &bytes, std::size_t piece, const HeadLimits &limits = {}) {
    // Kept across the calls of one scan, since it carries what earlier calls have already gone
    // through; a new head needs a fresh one.
    HeadProgress progress;
    HeadScan scan;
    // Each call gets all the bytes so far, from the first one on, not just the new piece: 5 bytes
    // in pieces of 2 are shown as 2, 4 and 5. `piece` must be at least 1, or `have` would never
    // grow.
    for (std::size_t have = std::min(piece, bytes.size());; have = std::min(have + piece, bytes.size())) {
        scan = scan_head(std::string_view(bytes).substr(0, have), progress, limits);
        // A verdict ends the scan even with bytes left over, so a refusal may come from a part of
        // the input. Incomplete is returned only once everything has been shown.
        if (scan.kind != HeadScan::incomplete || have == bytes.size()) return scan;
    }
}

TEST(Head, FoundWholeHoweverItComes) {
    const std::string head = "GET / HTTP/1.1\r\nHost: a\r\nX: 1\r\n\r\n";
    const std::string lf_only = "GET / HTTP/1.1\nHost: a\n\n";
    // Pieces of one byte split every line end between CR and LF; the largest piece brings the
    // whole head in one call.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{5}, head.size()}) {
        SCOPED_TRACE(piece);
        // Bytes after the head must not count in its length. In pieces of 5, the 33-byte head is
        // found when 35 bytes are there, two of them from the body.
        const HeadScan whole = scan_in_pieces(head + "BODY", piece);
        EXPECT_EQ(whole.kind, HeadScan::complete);
        EXPECT_EQ(whole.length, head.size());
        EXPECT_EQ(scan_in_pieces(lf_only, piece).length, lf_only.size());
        // The length includes the empty lines skipped in front, so it is the count of bytes up to
        // the end of the head, not the size of the head alone.
        EXPECT_EQ(scan_in_pieces("\r\n\r\n" + head, piece).length, head.size() + 4);  // empty lines before it
        // Without its last LF the head is not yet whole, whatever the piece.
        EXPECT_EQ(scan_in_pieces(head.substr(0, head.size() - 1), piece).kind, HeadScan::incomplete);
    }
}

TEST(Head, RefusedAtTheLimitItPasses) {
    // At most 200 bytes in the head, 3 fields and 40 bytes of address. In the cases below, the
    // request line takes 16 bytes, and "A: " with the two line ends 7, so 177 letters make exactly
    // 200.
    const HeadLimits limits{200, 3, 40};
    const struct {
        const char *name;
        std::string bytes;
        HeadScan::Kind kind;
        // Zero where nothing is refused. The long address gives 414 and not 431 because its 155
        // bytes are still under the limit of the head.
        int status;
    } cases[] = {
        {"three fields", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n", HeadScan::complete, 0},
        {"a fourth field, before the head ends", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n", HeadScan::refused,
         431},
        {"200 bytes", "GET / HTTP/1.1\r\nA: " + std::string(200 - 16 - 7, 'a') + "\r\n\r\n", HeadScan::complete, 0},
        {"201 bytes", "GET / HTTP/1.1\r\nA: " + std::string(201 - 16 - 7, 'a') + "\r\n\r\n", HeadScan::refused, 431},
        {"past 200 bytes in a line not yet ended", "GET / HTTP/1.1\r\nA: " + std::string(300, 'a'), HeadScan::refused,
         431},
        {"empty lines without end", std::string(202, '\n'), HeadScan::refused, 431},
        {"an address of 40 bytes", "GET /" + std::string(39, 'a') + " HTTP/1.1\r\n\r\n", HeadScan::complete, 0},
        {"an address far past 40 bytes, its line not yet ended", "GET /" + std::string(150, 'a'), HeadScan::refused,
         414},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Byte by byte and all at once must end in the same verdict, or the answer would depend on
        // how the network cut the request.
        for (const std::size_t piece : {std::size_t{1}, c.bytes.size()}) {
            const HeadScan scan = scan_in_pieces(c.bytes, piece, limits);
            EXPECT_EQ(scan.kind, c.kind);
            EXPECT_EQ(scan.status, c.status);
        }
    }
}

TEST(Head, ReadIntoTheRequest) {
    httplib::Request req;
    // Covers escapes in path and query, a parameter without a value, one without a name, a
    // repeated one, and a repeated header in another case.
    const auto head = read_head("GET /api/x%2Fy%20z?token=ab%43&name=a+b%2Bc&flag&=lost&v=1&v=2 HTTP/1.1\r\n"
                                "Host:  127.0.0.1:80 \r\nhost: other\r\nCookie: a=1\r\nContent-Length: 12\r\n\r\n",
                                req);
    EXPECT_EQ(head.refusal, 0);
    EXPECT_EQ(head.content_length, 12u);
    EXPECT_TRUE(head.keep_alive);
    EXPECT_EQ(req.method, "GET");
    // The path is decoded, so %2F becomes a slash like any other, while `target` below keeps the
    // text as it was sent.
    EXPECT_EQ(req.path, "/api/x/y z");
    EXPECT_EQ(req.target, "/api/x%2Fy%20z?token=ab%43&name=a+b%2Bc&flag&=lost&v=1&v=2");
    EXPECT_EQ(req.get_param_value("token"), "abC");
    // A plus is a space and %2B a plus; turning pluses into spaces after the escapes were decoded
    // would lose the second one.
    EXPECT_EQ(req.get_param_value("name"), "a b+c");
    EXPECT_TRUE(req.has_param("flag"));
    EXPECT_EQ(req.get_param_value("flag"), "");
    EXPECT_EQ(req.get_param_value_count("v"), 2u);
    // token, name, flag and v twice; "=lost" is dropped.
    EXPECT_EQ(req.params.size(), 5u);  // no parameter of an empty name
    ASSERT_EQ(req.get_header_value_count("Host"), 2u);  // every Host, in order: the access rules want one
    // The blanks around the value are gone, two before it and one after.
    EXPECT_EQ(req.get_header_value("Host", 0), "127.0.0.1:80");
    EXPECT_EQ(req.get_header_value("Host", 1), "other");
    EXPECT_EQ(req.get_header_value("cookie"), "a=1");
}

TEST(Head, KeptOrClosedAsTheClientAsks) {
    // The version sets the default, kept for 1.1 and closed for 1.0, and the Connection field
    // overrides it. Its value is read as a list without regard to case, so "Upgrade, Close"
    // closes.
    const struct {
        const char *head;
        bool keep_alive;
    } cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nConnection: Upgrade, Close\r\n\r\n", false},
        {"GET / HTTP/1.0\r\n\r\n", false},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.head);
        httplib::Request req;
        EXPECT_EQ(read_head(c.head, req).keep_alive, c.keep_alive);
    }
}

TEST(Head, RefusedWhenMalformed) {
    const struct {
        const char *name;
        // A std::string, because a plain C string would end at the NUL of one case; that case
        // gives its length, 26, for the same reason.
        std::string head;
        // 505 is for a well-formed version that is not spoken, 411 for chunks alone. Chunks
        // together with a length are 400, since the two disagree on where the body ends. The
        // twenty nines exceed 64 bits and must be refused, not wrapped to a smaller length.
        int status;
    } cases[] = {
        {"no address", "GET HTTP/1.1\r\n\r\n", 400},
        {"two spaces", "GET  / HTTP/1.1\r\n\r\n", 400},
        {"a method that is no token", "G(T / HTTP/1.1\r\n\r\n", 400},
        {"an address with a byte past ASCII", "GET /\xC3\xA9 HTTP/1.1\r\n\r\n", 400},
        {"the asterisk", "OPTIONS * HTTP/1.1\r\n\r\n", 400},
        {"version 2.0", "GET / HTTP/2.0\r\n\r\n", 505},
        {"no version", "GET /\r\n\r\n", 400},
        {"a bare CR in a value", "GET / HTTP/1.1\r\nA: 1\r2\r\n\r\n", 400},
        {"a NUL in a value", std::string("GET / HTTP/1.1\r\nA: 1\0" "2\r\n\r\n", 26), 400},
        {"a folded line", "GET / HTTP/1.1\r\nA: 1\r\n\t2\r\n\r\n", 400},
        {"an empty name", "GET / HTTP/1.1\r\n: 1\r\n\r\n", 400},
        {"a length that is no number", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 400},
        {"a length with a sign", "POST / HTTP/1.1\r\nContent-Length: +1\r\n\r\n", 400},
        {"a list of lengths", "POST / HTTP/1.1\r\nContent-Length: 1, 1\r\n\r\n", 400},
        {"a length past any body", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", 400},
        {"two lengths that differ", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
        {"chunks", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
        {"chunks and a length", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", 400},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        httplib::Request req;
        EXPECT_EQ(read_head(c.head, req).refusal, c.status);
    }
    // A repeated length is accepted when the values agree, and counts once: 3, not 6. The second
    // name is in lower case, so names must be matched without regard to case.
    httplib::Request same;
    const auto twice = read_head("POST / HTTP/1.1\r\nContent-Length: 3\r\ncontent-length: 3\r\n\r\n", same);
    EXPECT_EQ(twice.refusal, 0);
    EXPECT_EQ(twice.content_length, 3u);
}

}  // namespace

/*
 * Decides whether a request may pass, from its Host headers, its token and its method. allowed()
 * ties the rest together: the Host is checked first, then one token is picked and compared, then
 * the method is matched to the kind of request.
 */
#include "access.h"

#include <cctype>
#include <random>

namespace talvex_tool::panel {

std::string new_token() {
    std::random_device random;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    token.reserve(64);
    for (int word = 0; word < 8; ++word) {
        const std::uint32_t bits = random();
        // The lowest four bits come first, so 0x1234ABCD gives "dcba4321"; eight words of eight
        // digits make the 64.
        for (int nibble = 0; nibble < 8; ++nibble) token += kDigits[(bits >> (4 * nibble)) & 0xF];
    }
    return token;
}

bool same_token(std::string_view presented, std::string_view token) {
    // Every byte of the token is looked at, whatever the presented text.
    unsigned difference = presented.size() == token.size() ? 0u : 1u;
    for (std::size_t i = 0; i < token.size(); ++i) {
        const unsigned char theirs = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0u;
        difference |= theirs ^ static_cast<unsigned char>(token[i]);
    }
    // An empty run token matches nothing; without this test an empty presented text would equal
    // it.
    return difference == 0 && !token.empty();
}

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

bool host_allowed(const std::vector<std::string> &hosts, int port) {
    // No Host header, or more than one, is refused before its content is read.
    if (hosts.size() != 1) return false;
    const std::string_view host = trimmed(hosts.front());
    const std::string suffix = ":" + std::to_string(port);
    return equal_ignoring_case(host, "127.0.0.1" + suffix) || equal_ignoring_case(host, "localhost" + suffix);
}

std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const std::size_t end = header.find(';');
        // With no ';' left, end is npos and substr takes the whole rest. The first cookie of the
        // name wins.
        const std::string_view pair = trimmed(header.substr(0, end));
        const std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && trimmed(pair.substr(0, equals)) == name) {
            return std::string(trimmed(pair.substr(equals + 1)));
        }
        if (end == std::string_view::npos) break;
        header.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::string cookie_name(int port) { return "talvex_panel_" + std::to_string(port); }

std::string token_cookie(int port, std::string_view token) {
    return cookie_name(port) + "=" + std::string(token) + "; Path=/; HttpOnly; SameSite=Strict";
}

bool allowed(const RequestFacts &request, Kind kind, std::string_view token, int port) {
    if (!host_allowed(request.hosts, port)) return false;

    const std::optional<std::string> *presented = nullptr;
    // Only one token is compared. A wrong header token is refused even when the cookie holds the
    // right one, while a query token on a path other than "/" is passed over in favour of the
    // cookie.
    if (request.header_token) {
        presented = &request.header_token;
    } else if (request.query_token && request.path == "/") {
        presented = &request.query_token;
    } else if (request.cookie_token) {
        presented = &request.cookie_token;
    }
    if (presented == nullptr || !same_token(**presented, token)) return false;

    switch (kind) {
    case Kind::read: return request.method == "GET";
    // A header token takes precedence above, so when it is present here it is the one that was
    // compared.
    case Kind::change: return request.method == "POST" && request.header_token.has_value();
    }
    return false;
}

}  // namespace talvex_tool::panel

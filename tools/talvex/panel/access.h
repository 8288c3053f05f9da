// Who may use the panel: the rules that every request passes before the
// panel looks at what it asks. Pure functions of the request's parts, so
// that each rule is in one place and testable on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvex_tool::panel {

// The random token of one run: 64 lower-case hexadecimal digits (256 bits
// from std::random_device).
std::string new_token();

// Compares a presented token with the run's, in time that depends on the
// run's token's length only, never on where the two first differ.
bool same_token(std::string_view presented, std::string_view token);

// True when the request's Host headers are exactly one, naming this server
// as the browser was told to reach it: 127.0.0.1:PORT or localhost:PORT
// (any letter case). A page of another name that resolves to the loopback
// address (DNS rebinding) sends its own name, and is refused.
bool host_allowed(const std::vector<std::string> &hosts, int port);

// The value of cookie `name` in a Cookie header, if it is there.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name);

// The cookie that holds the token in the browser, one per port: cookies do
// not tell ports apart, and two panels may run side by side.
std::string cookie_name(int port);

// The Set-Cookie value for the token: HttpOnly (no script reads it) and
// SameSite=Strict (no other site's page makes the browser send it).
std::string token_cookie(int port, std::string_view token);

// The header that carries the token on requests that the page makes.
inline constexpr const char *kTokenHeader = "X-Talvex-Token";

// What one request presents, and what it asks for.
struct RequestFacts {
    std::string method;                 // "GET", "POST", ...
    std::string path;                   // without the query
    std::vector<std::string> hosts;     // every Host header
    std::optional<std::string> header_token;
    std::optional<std::string> cookie_token;
    std::optional<std::string> query_token;  // ?token=, taken on the page's address only
};

enum class Kind {
    read,    // a GET that changes nothing: the page, its files, the state, the live events, a download
    change,  // a POST that calls the library or changes the panel
};

// Refused (false) or let through. The rules, in order:
//   1. the Host names this server (host_allowed);
//   2. a token is presented, and it is this run's: the header's if there is
//      one, else the address's (?token=, on the page's address "/" only),
//      else the cookie's;
//   3. a read is a GET; a change is a POST and carries the token in the
//      header, which a form of another page cannot send.
// Any other method is refused. A refused request reaches no handler.
bool allowed(const RequestFacts &request, Kind kind, std::string_view token, int port);

}  // namespace talvex_tool::panel

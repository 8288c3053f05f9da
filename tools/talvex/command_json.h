// The --json answer of the subcommands that act on a board (read, write,
// init, mode, clear, autocal): one object on one line, with
//   "command", "board", the subcommand's values, "status" and "status_name"
//   (the status word by number and name: 512 "success" when nothing
//   failed), and "failure" (null, or the line that stderr shows).
// The schema is docs/schemas/board-command.schema.json.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "errors.h"
#include "json.h"
#include "output.h"
#include "talvex.hpp"

namespace talvex_tool {

inline std::string command_json(const char *command, std::uint32_t board, const JsonObject &values,
                                std::int32_t status, const std::string *failure) {
    std::string text = values.text();
    JsonObject head;
    head.add("command", command).add("board", board);
    std::string object = head.text();
    object.pop_back();  // the head's closing brace: the values follow
    if (text.size() > 2) object += ", " + text.substr(1, text.size() - 2);
    JsonObject tail;
    tail.add("status", status).add("status_name", status_name(status));
    if (failure != nullptr) {
        tail.add("failure", *failure);
    } else {
        tail.null("failure");
    }
    const std::string end = tail.text();
    return object + ", " + end.substr(1) + "\n";
}

// Runs work(), which fills `values` (and prints the text form itself when
// not `json`); with `json`, prints the object, also when work() fails, whose
// failure then goes on as ever (stderr, exit 1).
template <class Work>
int with_json_result(bool json, const char *command, std::uint32_t board, JsonObject &values, Work &&work) {
    try {
        const int code = std::forward<Work>(work)();
        if (json) out(command_json(command, board, values, TALVEX_STATUS_SUCCESS, nullptr));
        return code;
    } catch (const Failure &e) {
        if (json) {
            const std::string failure = e.what();
            out(command_json(command, board, values, e.status, &failure));
        }
        throw;
    } catch (const talvex::Error &e) {
        if (json) {
            const std::string failure = e.what();
            out(command_json(command, board, values, e.status(), &failure));
        }
        throw;
    }
}

}  // namespace talvex_tool

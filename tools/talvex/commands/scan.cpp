// scan: the discovery report, as the library wrote it, or as JSON.
#include <cstdio>
#include <string>

#include "bridge_library.h"
#include "errors.h"
#include "hints.h"
#include "json.h"
#include "options.h"
#include "output.h"
#include "subcommand.h"
#include "talvex.hpp"

namespace talvex_tool {

namespace {

class Scan final : public Subcommand {
public:
    explicit Scan(CLI::App &command) : Subcommand(command) { add_json(command, json_, "Print the boards as JSON"); }

    // The report goes to stdout exactly as the library wrote it; which
    // bridge library found the boards (and, with none, where boards come
    // from) to stderr. The JSON form holds both.
    int run() override {
        const talvex::Discovery found = talvex::find_boards();
        if (!json_) {
            out(found.report);
            std::fprintf(stderr, "talvex: %s\n", bridge_line().c_str());
            if (found.boards.empty()) std::fprintf(stderr, "talvex: hint: %s\n", no_boards_hint().c_str());
            return kExitOk;
        }
        std::string text = "{\"boards\": [";
        for (std::size_t i = 0; i < found.boards.size(); ++i) {
            const talvex::BoardInfo &b = found.boards[i];
            text += (i == 0 ? "\n  " : ",\n  ");
            // The record's fields by the names the C++ and Python records
            // use; "board" and "ssid", their first names, stay beside them
            // (deprecated) for scripts that read those.
            text += "{\"number\": " + std::to_string(b.number) + ", \"bus\": " + std::to_string(b.bus) +
                    ", \"slot\": " + std::to_string(b.slot) +
                    ", \"sub_device_id\": " + std::to_string(b.sub_device_id) +
                    ", \"model\": " + json_string(b.model) + ", \"board\": " + std::to_string(b.number) +
                    ", \"ssid\": " + std::to_string(b.sub_device_id) + "}";
        }
        const BridgeLibrary &bridge = bridge_library();
        text += found.boards.empty() ? "]" : "\n]";
        text += ",\n \"bridge\": {\"library\": " + json_string(bridge.path) +
                ", \"simulator\": " + (bridge.simulator ? "true" : "false") +
                (bridge.traced_by.empty() ? std::string() : ", \"traced_by\": " + json_string(bridge.traced_by)) +
                "}}\n";
        out(text);
        return kExitOk;
    }

private:
    bool json_ = false;
};

}  // namespace

std::unique_ptr<Subcommand> make_scan_subcommand(CLI::App &tool) {
    return define<Scan>(tool, "scan", "List the boards found: the discovery report, as the library wrote it");
}

}  // namespace talvex_tool

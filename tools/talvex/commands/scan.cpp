// scan: the discovery report, as the library wrote it, or as JSON.
#include <string>

#include "errors.h"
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

    int run() override {
        const talvex::Discovery found = talvex::find_boards();
        if (!json_) {
            out(found.report);
            return kExitOk;
        }
        std::string text = "{\"boards\": [";
        for (std::size_t i = 0; i < found.boards.size(); ++i) {
            const talvex::BoardInfo &b = found.boards[i];
            text += (i == 0 ? "\n  " : ",\n  ");
            text += "{\"board\": " + std::to_string(b.number) + ", \"bus\": " + std::to_string(b.bus) +
                    ", \"slot\": " + std::to_string(b.slot) + ", \"ssid\": " + std::to_string(b.sub_device_id) +
                    ", \"model\": " + json_string(b.model) + "}";
        }
        text += found.boards.empty() ? "]}\n" : "\n]}\n";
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

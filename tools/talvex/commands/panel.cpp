// panel: a test panel for the boards in the browser, served on 127.0.0.1
// by this process (the panel's own files are in panel/).
#include <memory>

#include "options.h"
#include "panel/serve.h"
#include "subcommand.h"

namespace talvex_tool {

namespace {

class Panel final : public Subcommand {
public:
    explicit Panel(CLI::App &command) : Subcommand(command) {
        board_option_ = add_board(command, options_.board);
        board_option_->description("The board that the page shows first, 1 to 10, as scan lists them (default 1)");
        command.add_option("-p,--port", options_.port, "The TCP port on 127.0.0.1 (default 0: a free one, printed)")
            ->type_name("P")
            ->check(number(0, 65535));
        // A build without the panel keeps the subcommand, which says so, out
        // of --help, the manual page and the completion.
        if (!panel::kPanelBuilt) command.group("");
    }

    const char *notes() const override {
        return "It prints the address to open, with a token that only this run knows; every request without "
               "it is refused. SIGINT (Ctrl-C) or SIGTERM stops the server, then the panel stops its streams, "
               "cancels its notifications and closes the DMA channels and boards that it opened, says so and "
               "exits 0.";
    }

    int run() override {
        options_.board_given = board_option_->count() > 0;
        return panel::serve(options_);
    }

private:
    panel::ServeOptions options_;
    CLI::Option *board_option_ = nullptr;
};

}  // namespace

std::unique_ptr<Subcommand> make_panel_subcommand(CLI::App &tool) {
    return define<Panel>(tool, "panel",
                         "Serve a test panel for the boards on 127.0.0.1: open the printed address in a browser; "
                         "Ctrl-C stops it and closes the boards that it opened");
}

}  // namespace talvex_tool

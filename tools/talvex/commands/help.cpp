// help: the tool's help, or a subcommand's, as --help prints it.
#include <string>

#include "cli.h"
#include "errors.h"
#include "output.h"
#include "subcommand.h"

namespace talvex_tool {

namespace {

class Help final : public Subcommand {
public:
    explicit Help(CLI::App &command) : Subcommand(command) {
        command.add_option("SUBCOMMAND", name_, "The subcommand to explain; none: the tool and its subcommands")
            ->type_name("SUBCOMMAND");
    }

    const char *exit_status() const override {
        return "Exit status: 0; 1 when its output cannot be written; 2 for a subcommand that is not there, or other bad usage.";
    }

    bool needs_boards() const override { return false; }

    int run() override {
        const CLI::App &tool = *command().get_parent();
        // As --help prints them (CLI::App::help() would give this
        // subcommand's own, as the one parsed).
        if (name_.empty()) {
            out(tool.get_formatter()->make_help(&tool, tool.get_name(), CLI::AppFormatMode::Normal));
            return kExitOk;
        }
        for (const CLI::App *sub : tool.get_subcommands({})) {
            if (sub->get_name() == name_) {
                out(sub->help(tool.get_name()));
                return kExitOk;
            }
        }
        // Only the tool's definition knows which subcommands the build has.
        const std::unique_ptr<Tool> definition = define_tool();
        throw UsageError(not_a_subcommand(*definition, name_));
    }

private:
    std::string name_;
};

}  // namespace

std::unique_ptr<Subcommand> make_help_subcommand(CLI::App &tool) {
    return define<Help>(tool, "help", "Print the help of the tool, or of a subcommand: talvex help record");
}

}  // namespace talvex_tool

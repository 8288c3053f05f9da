// regs: every register of the board's map, read once and decoded into its
// fields by name, as a table or as JSON. The map is the one the library
// uses (board/register_map.h).
#include <cstdio>
#include <string>
#include <vector>

#include "boards.h"
#include "errors.h"
#include "json.h"
#include "options.h"
#include "output.h"
#include "register_map.h"
#include "subcommand.h"

namespace talvex_tool {

namespace {

namespace regs = talvex::regs;

// No default case, so that a compiler can warn when an access kind is added without a name here.
// The return after the switch covers values outside the enumeration.
const char *access_name(regs::Access access) {
    switch (access) {
    case regs::Access::read_write: return "read-write";
    case regs::Access::read_only: return "read-only";
    case regs::Access::write_only: return "write-only";
    }
    return "?";
}

// digits is a minimum: 0x1C gives "0x1C" with 2 and "0x0000001C" with 8, and a wider value is not
// cut.
std::string hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

// Bit numbers are inclusive at both ends: low 4 and width 3 give "bits 4-6".
std::string bits(const regs::Field &f) {
    if (f.width == 1) return "bit " + std::to_string(f.low);
    return "bits " + std::to_string(f.low) + "-" + std::to_string(f.low + f.width - 1);
}

// A register as it was read, or why it was not.
struct Reading {
    // Points into the register map and owns nothing. run() sets it for each entry, and table() and
    // json() dereference it without a check.
    const regs::Register *reg = nullptr;
    bool read = false;
    // Means something only when read is true. Otherwise it stays 0 and the output shows not_read
    // instead.
    std::uint32_t value = 0;
    std::string not_read;  // why, when not read
};

// run() goes over the map once and turns each register into a Reading, whether it was read or not.
// table() and json() then work from those readings alone, so they do not touch the board, and a
// register with side effects is not read a second time for display.
class Regs final : public Subcommand {
public:
    explicit Regs(CLI::App &command) : Subcommand(command) {
        command.add_flag("--read-ports", read_ports_,
                         "Read the input data port too: a read takes one word from the board's input");
        add_json(command, json_, "Print the registers and their fields as JSON");
        add_board(command, board_);
    }

    const char *notes() const override {
        return "Each register of the board's map is read once, with TALVEX_Read_Local32, and shown with its "
               "offset, value, access and meaning, and each field with its bits, value and meaning. The data ports "
               "are not read by default: reading InputData takes a word from the board's input (--read-ports "
               "reads it), and OutputData is write-only. The JSON form: {\"board\", \"model\", \"registers\": "
               "[{\"offset\", \"name\", \"access\", \"port\", \"meaning\", \"read\", \"value\", \"not_read\", "
               "\"fields\": [{\"name\", \"low\", \"width\", \"mask\", \"access\", \"meaning\", \"value\"}]}], "
               "\"status\", \"status_name\", \"failure\"}.";
    }

    int run() override {
        talvex::BoardInfo found;
        talvex::Board board = open_found_board(board_, &found);
        std::vector<Reading> readings;
        std::string failure;
        std::int32_t status = TALVEX_STATUS_SUCCESS;
        for (const regs::Register &r : regs::kRegisters) {
            Reading reading;
            reading.reg = &r;
            // Tested first, so --read-ports cannot cause a read of a write-only register.
            if (!regs::readable(r.access)) {
                reading.not_read = "write-only";
            } else if (r.port == regs::Port::input && !read_ports_) {
                // Reading this port changes the board's state by consuming a word, hence the
                // explicit option.
                reading.not_read = "a read takes one word from the board's input; --read-ports reads it";
            } else if (failure.empty()) {
                // The first failure ends the reads but not the loop. Later registers still get an
                // entry with a reason, so the output lists the whole map.
                try {
                    reading.value = attempt("read of " + std::string(r.name) + " at offset " + hex(r.offset, 2),
                                            [&] { return board.read_register(r.offset); });
                    reading.read = true;
                } catch (const Failure &e) {
                    failure = e.what();
                    // Kept for the JSON document, which reports the status code beside the
                    // message.
                    status = e.status;
                    reading.not_read = "the read failed";
                }
            } else {
                reading.not_read = "not read after a failure";
            }
            readings.push_back(reading);
        }
        if (failure.empty()) close_board(board);
        // The output is written before the failure is thrown, so the registers read up to that
        // point are shown even when the command fails.
        if (json_) {
            out(json(found, readings, status, failure));
        } else {
            out(table(found, readings));
        }
        if (!failure.empty()) throw Failure(failure);
        return kExitOk;
    }

private:
    std::string table(const talvex::BoardInfo &found, const std::vector<Reading> &readings) const {
        char line[256];
        std::snprintf(line, sizeof line, "board %u: %s, bus %u, slot %u\n", static_cast<unsigned>(board_),
                      found.model.c_str(), static_cast<unsigned>(found.bus), static_cast<unsigned>(found.slot));
        std::string text = line;
        for (const Reading &reading : readings) {
            const regs::Register &r = *reading.reg;
            // The placeholder is ten characters wide, like "0x" with eight digits, so the columns
            // stay aligned.
            const std::string value = reading.read ? hex(reading.value, 8) : "(not read)";
            std::snprintf(line, sizeof line, "%-5s %-20s %-10s  %-10s  %s\n", hex(r.offset, 2).c_str(), r.name,
                          value.c_str(), access_name(r.access), r.meaning);
            text += line;
            // Without a value there is nothing to decode, so the reason takes the place of the
            // field rows.
            if (!reading.read) {
                text += "      " + reading.not_read + "\n";
                continue;
            }
            for (const regs::Field &f : r.fields) {
                std::snprintf(line, sizeof line, "      %-19s %-10s  %-10u  %-10s  %s\n", f.name, bits(f).c_str(),
                              static_cast<unsigned>(f.value_in(reading.value)), access_name(f.access), f.meaning);
                text += line;
            }
        }
        return text;
    }

    // Unlike the table, this lists the fields of registers that were not read too, with a null
    // value, so that the shape of an entry does not depend on what was read.
    std::string json(const talvex::BoardInfo &found, const std::vector<Reading> &readings, std::int32_t status,
                     const std::string &failure) const {
        std::string registers = "[";
        for (const Reading &reading : readings) {
            const regs::Register &r = *reading.reg;
            std::string fields = "[";
            for (const regs::Field &f : r.fields) {
                JsonObject field;
                field.add("name", f.name).add("low", f.low).add("width", f.width).add("mask", f.mask());
                field.add("access", access_name(f.access)).add("meaning", f.meaning);
                if (reading.read) {
                    field.add("value", f.value_in(reading.value));
                } else {
                    field.null("value");
                }
                // The text starts as "[", so a size above 1 means that an element is already there
                // and a comma is due. The register list below uses the same test.
                fields += (fields.size() > 1 ? ", " : "") + field.text();
            }
            JsonObject entry;
            entry.add("offset", r.offset).add("name", r.name).add("access", access_name(r.access));
            entry.add("port", r.port == regs::Port::input ? "input" : r.port == regs::Port::output ? "output" : "none");
            entry.add("meaning", r.meaning).add("read", reading.read);
            if (reading.read) {
                // Exactly one of value and not_read is null in an entry, so a consumer can test
                // either.
                entry.add("value", reading.value).null("not_read");
            } else {
                entry.null("value").add("not_read", reading.not_read);
            }
            // Inserted raw because the array is already JSON text. The closing bracket is added
            // here, which makes a register without fields come out as "[]".
            entry.raw("fields", fields + "]");
            registers += (registers.size() > 1 ? ",\n  " : "\n  ") + entry.text();
        }
        registers += "\n ]";
        JsonObject document;
        document.add("board", board_).add("model", found.model).add("bus", found.bus).add("slot", found.slot);
        document.raw("registers", registers);
        // After a failed read this is the status of that read, and the message follows in failure.
        // Otherwise it is the success status with a null failure.
        document.add("status", status).add("status_name", status_name(status));
        if (failure.empty()) {
            document.null("failure");
        } else {
            document.add("failure", failure);
        }
        return document.text() + "\n";
    }

    std::uint32_t board_ = 1;
    bool read_ports_ = false;
    bool json_ = false;
};

}  // namespace

std::unique_ptr<Subcommand> make_regs_subcommand(CLI::App &tool) {
    return define<Regs>(tool, "regs",
                        "Show every register of the board decoded into its fields by name (the data ports only when "
                        "asked)");
}

}  // namespace talvex_tool

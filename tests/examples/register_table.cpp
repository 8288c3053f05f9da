// The table of the board's registers in docs/c-interface.md against the
// register map: every register of the table at its offset in the map and
// every register of the map in the table; every field the table names, at
// the bits the map gives it, and every field of the map named in its
// register's row; the data ports as data ports.
//
// Usage: talvex_register_table docs/c-interface.md
// Exit 0 when the two agree; 1, with what differs, when not.
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "register_map.h"

namespace regs = talvex::regs;

namespace {

int g_differences = 0;

void differs(const std::string &what) {
    std::fprintf(stderr, "register table: %s\n", what.c_str());
    ++g_differences;
}

std::string bits_text(unsigned low, unsigned width) {
    return width == 1 ? std::to_string(low) : std::to_string(low) + "-" + std::to_string(low + width - 1);
}

// The fields that one row names, each as "name" at "bits", checked against
// the register; returns the names it found.
std::set<std::string> check_fields(const regs::Register &r, const std::string &bits) {
    std::set<std::string> named;
    auto check = [&](const std::string &name, unsigned low, unsigned high) {
        named.insert(name);
        const regs::Field *f = regs::field_named(r, name);
        if (f == nullptr) return differs(std::string(r.name) + " has no field " + name + " in the map");
        if (f->low != low || f->low + f->width - 1 != high) {
            differs(std::string(r.name) + "'s " + name + " is bit(s) " + bits_text(low, high - low + 1) +
                    " in the table, " + bits_text(f->low, f->width) + " in the map");
        }
    };
    // "13 `AutocalStart`", "0-3 `InputMode`".
    static const std::regex quoted(R"((?:^|[ ;(])(\d+)(?:-(\d+))? `([A-Za-z]+)`)");
    for (std::sregex_iterator m(bits.begin(), bits.end(), quoted), end; m != end; ++m) {
        const unsigned low = static_cast<unsigned>(std::stoul((*m)[1]));
        check((*m)[3], low, (*m)[2].matched ? static_cast<unsigned>(std::stoul((*m)[2])) : low);
    }
    // "0-3 field 0": InterruptControl's fields, named in words.
    static const std::regex numbered(R"((\d+)-(\d+) field (\d))");
    for (std::sregex_iterator m(bits.begin(), bits.end(), numbered), end; m != end; ++m) {
        check("Field " + (*m)[3].str(), static_cast<unsigned>(std::stoul((*m)[1])),
              static_cast<unsigned>(std::stoul((*m)[2])));
    }
    return named;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: talvex_register_table docs/c-interface.md\n", stderr);
        return 2;
    }
    std::ifstream file(argv[1]);
    if (!file) {
        std::fprintf(stderr, "register table: cannot read %s\n", argv[1]);
        return 2;
    }
    static const std::regex row(R"(^\| (0x[0-9A-F]+) \| `([A-Za-z]+)` \| (.*) \|$)");
    std::set<std::string> in_table;
    int fields = 0;
    for (std::string line; std::getline(file, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, row)) continue;
        const std::string name = m[2];
        const std::uint32_t offset = static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16));
        in_table.insert(name);
        const regs::Register *r = regs::register_named(name);
        if (r == nullptr) {
            differs("the table's " + name + " is no register of the map");
            continue;
        }
        if (r->offset != offset) differs("the table puts " + name + " at " + m[1].str() + "; the map does not");
        const std::string bits = m[3];
        if (r->data_port() != (bits.rfind("0-31: ", 0) == 0)) {
            differs(name + (r->data_port() ? " is a data port in the map, not in the table"
                                           : " is a data port in the table, not in the map"));
        }
        const std::set<std::string> named = check_fields(*r, bits);
        for (const regs::Field &f : r->fields) {
            if (named.count(f.name) == 0) differs(name + "'s field " + f.name + " is not in the table");
        }
        fields += static_cast<int>(named.size());
    }
    for (const regs::Register &r : regs::kRegisters) {
        if (in_table.count(r.name) == 0) differs(std::string("the map's ") + r.name + " is not in the table");
    }
    if (in_table.empty()) differs(std::string("no register table in ") + argv[1]);
    if (g_differences != 0) return 1;
    std::printf("%zu registers and %d fields as the register map has them\n", in_table.size(), fields);
    return 0;
}

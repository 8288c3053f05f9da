// Text for the manual pages that the build makes (the tool's talvex(1) and
// the function reference's pages), escaped for roff in one place.
#pragma once

#include <string>
#include <string_view>

namespace talvex_roff {

// Text as roff shows it: backslashes and minus signs kept, and no line that
// roff would take for a request. With `backtick_italics`, each `word`
// between backticks in italics, the backticks dropped.
inline std::string roff_text(std::string_view text, bool backtick_italics = false) {
    std::string out;
    bool line_start = true;
    bool italic = false;
    for (const char c : text) {
        if (line_start && (c == '.' || c == '\'')) out += "\\&";
        line_start = c == '\n';
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else if (c == '`' && backtick_italics) {
            out += italic ? "\\fR" : "\\fI";
            italic = !italic;
        } else {
            out += c;
        }
    }
    if (italic) out += "\\fR";
    return out;
}

}  // namespace talvex_roff

// The function reference, made from the public headers' doc comments: one
// manual page per function (section 3), one HTML page of them all, and a C
// file of every page's example, which the build compiles.
//
//   talvex_reference --version V --man DIR --html FILE --examples FILE
//                    GROUP=HEADER=LIBRARY...
//
// Each GROUP=HEADER=LIBRARY names a header, the folder DIR/GROUP its pages
// go to, and the library line of its pages. A function is a declaration
// that starts with one of the API macros (TALVEX_API, PLXSIM_API,
// TALVEX_EVENTS_API); its doc comment is the /** ... */ right before it:
//
//   /**
//    * Summary sentence, which the page's NAME line gives.
//    *
//    * Description paragraphs.
//    *
//    * @param NAME  text (every parameter, in order)
//    * @return text (unless the function returns void)
//    * @par Status word
//    *   text (any title: a section of the page)
//    * @par Example
//    * @code
//    *   code
//    * @endcode
//    * @see NAME, NAME, talvex(1)
//    */
//
// `word` in the text is a parameter or value, set in italics. A function
// without its comment, or a comment without its summary, a parameter, its
// return, its example or its SEE ALSO, stops the build with what is
// missing: every exported function has a whole page.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "roff.h"

namespace fs = std::filesystem;

namespace {

// parse_comment fills `name` and `text` from a @param tag. functions_of builds a second list with
// `declaration` and `name` from the prototype, copies the texts over, and keeps that second list.
struct Parameter {
    std::string declaration;  // "uint32_t *array"
    std::string name;         // "array"
    std::string text;         // its @param text
};

// A @par section. The one titled "Example" is only a marker that lets a @code block follow it;
// functions_of drops it before the pages are made.
struct Section {
    std::string title;
    std::vector<std::string> paragraphs;
};

// What one page needs, from two sources: the declaration gives name, returns and the parameters'
// declarations, and the doc comment gives the texts. `description` leaves out the summary, and
// `see` keeps the entries as written, such as "talvex(1)".
struct Function {
    std::string name;
    std::string returns;  // "uint32_t", "void *"
    std::vector<Parameter> parameters;
    std::string summary;
    std::vector<std::string> description;
    std::string return_text;
    std::vector<Section> sections;
    std::vector<std::string> example;
    std::vector<std::string> see;
    std::string group;
    std::string header;
    std::string library;
};

// Stops the run with a message: main prints what() after the program's name and returns 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string trim(const std::string &text) {
    const auto begin = text.find_first_not_of(" \t\n");
    if (begin == std::string::npos) return "";
    const auto end = text.find_last_not_of(" \t\n");
    return text.substr(begin, end - begin + 1);
}

// Puts text on one line: each run of spaces, tabs and newlines becomes one space, so " a\n   b "
// gives "a b". A space is written only once a later character arrives.
std::string collapse(const std::string &text) {
    std::string out;
    bool space = false;
    for (const char c : trim(text)) {
        if (c == ' ' || c == '\t' || c == '\n') {
            space = true;
        } else {
            if (space && !out.empty()) out += ' ';
            space = false;
            out += c;
        }
    }
    return out;
}

std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Closed before the test, because buffered text may reach the disk only now. The one test then
    // covers a failed open, write or flush.
    out.close();
    if (!out) throw Failure("cannot write " + path.string());
}

// The comment's lines without their " * " lead.
std::vector<std::string> comment_lines(const std::string &comment) {
    std::vector<std::string> lines;
    std::istringstream in(comment);
    for (std::string line; std::getline(in, line);) {
        // Only one space after the star is dropped, so that indentation within an example
        // survives: " *   code" gives "  code". A bare " *" gives an empty line, which
        // paragraphs_of takes as a paragraph break. A line without a star is trimmed whole.
        std::size_t at = line.find_first_not_of(" \t");
        if (at != std::string::npos && line[at] == '*' && line.compare(at, 2, "*/") != 0) {
            ++at;
            if (at < line.size() && line[at] == ' ') ++at;
            line = line.substr(at);
        } else {
            line = trim(line);
        }
        lines.push_back(line);
    }
    return lines;
}

// Blank lines separate paragraphs, and several in a row count as one since an empty `current` is
// not stored. Each paragraph comes out collapsed to a single line.
std::vector<std::string> paragraphs_of(const std::vector<std::string> &lines) {
    std::vector<std::string> paragraphs;
    std::string current;
    for (const std::string &line : lines) {
        if (trim(line).empty()) {
            if (!current.empty()) paragraphs.push_back(collapse(current));
            current.clear();
        } else {
            current += " " + line;
        }
    }
    // The last paragraph has no blank line after it to store it.
    if (!trim(current).empty()) paragraphs.push_back(collapse(current));
    return paragraphs;
}

// Splits at commas, trims the items and drops empty ones, so an empty text gives an empty list and
// "a, ,b" gives "a" and "b". It serves both parameter lists and @see lists.
std::vector<std::string> split_list(const std::string &text) {
    std::vector<std::string> items;
    std::string item;
    for (const char c : text) {
        if (c == ',') {
            if (!trim(item).empty()) items.push_back(trim(item));
            item.clear();
        } else {
            item += c;
        }
    }
    if (!trim(item).empty()) items.push_back(trim(item));
    return items;
}

std::string join_lines(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) text += line + "\n";
    return text;
}

// The code lines without the indentation they share.
std::vector<std::string> dedent(std::vector<std::string> lines) {
    // npos is the largest value, so the first line with text sets the minimum. Blank lines are
    // passed over, as they would pull it down to nothing. Indents of 2 and 4 give 2, and the
    // second line keeps 2 spaces. If all lines are blank, npos stays but substr is not reached.
    std::size_t common = std::string::npos;
    for (const std::string &line : lines) {
        if (trim(line).empty()) continue;
        common = std::min(common, line.find_first_not_of(' '));
    }
    for (std::string &line : lines) line = trim(line).empty() ? "" : line.substr(common);
    return lines;
}

// Fills in the comment's half of `f`; f.name must be set already, since the messages start with
// it. Whether the parameters, return, example and see-also are complete is checked afterwards by
// functions_of.
void parse_comment(Function &f, const std::string &comment) {
    const std::vector<std::string> lines = comment_lines(comment);
    std::vector<std::string> prose;
    std::size_t i = 0;
    // rfind with position 0 tests only the line's start, so an '@' further along a line stays
    // prose. The same test ends a tag's body below.
    for (; i < lines.size() && lines[i].rfind('@', 0) != 0; ++i) prose.push_back(lines[i]);
    std::vector<std::string> paragraphs = paragraphs_of(prose);
    if (paragraphs.empty()) throw Failure(f.name + ": its doc comment has no summary");
    // The summary is the whole first paragraph, not its first sentence, so a blank line must part
    // it from the description.
    f.summary = paragraphs.front();
    f.description.assign(paragraphs.begin() + 1, paragraphs.end());

    // The tags: each runs to the next line that starts with '@'.
    while (i < lines.size()) {
        const std::string tag_line = lines[i++];
        std::vector<std::string> body;
        // Code is read apart from the other tags: its lines may start with '@' without ending it,
        // and they keep their line breaks and relative indentation.
        if (tag_line.rfind("@code", 0) == 0) {
            for (; i < lines.size() && trim(lines[i]) != "@endcode"; ++i) body.push_back(lines[i]);
            if (i == lines.size()) throw Failure(f.name + ": @code without @endcode");
            ++i;
            // "@par Example" ended its body at the '@' of @code, so it is the latest section when
            // the two stand together.
            if (f.sections.empty() || f.sections.back().title != "Example")
                throw Failure(f.name + ": @code belongs under @par Example");
            // Assigned, not appended: of several @code blocks, the last is the one kept.
            f.example = dedent(body);
            continue;
        }
        for (; i < lines.size() && lines[i].rfind('@', 0) != 0; ++i) body.push_back(lines[i]);
        const std::size_t space = tag_line.find(' ');
        // Without a space in the line, `space` is npos and substr takes the whole line as the tag.
        const std::string tag = tag_line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : tag_line.substr(space + 1);
        std::vector<std::string> text_lines{rest};
        text_lines.insert(text_lines.end(), body.begin(), body.end());
        if (tag == "@param") {
            const std::string words = trim(rest);
            const std::size_t end = words.find_first_of(" \t");
            Parameter p;
            p.name = words.substr(0, end);
            // Takes the name off the first line and leaves the text. From "@param array  the
            // words", `words` is "array  the words" and `end` is 5, so the name is "array" and "
            // the words" remains, which collapse trims.
            text_lines[0] = end == std::string::npos ? "" : words.substr(end);
            p.text = collapse(join_lines(text_lines));
            f.parameters.push_back(p);
        } else if (tag == "@return") {
            f.return_text = collapse(join_lines(text_lines));
        } else if (tag == "@par") {
            Section section;
            section.title = trim(rest);
            // Only the body makes the paragraphs, as the rest of the tag's own line is the title.
            section.paragraphs = paragraphs_of(body);
            f.sections.push_back(section);
        } else if (tag == "@see") {
            // The lines are joined before the split, so the list may run over several lines,
            // provided that a comma parts the names across the break.
            f.see = split_list(collapse(join_lines(text_lines)));
        } else {
            // Any other line that starts with '@' ends up here, including a description line or an
            // @endcode without its @code.
            throw Failure(f.name + ": unknown tag " + tag);
        }
    }
}

// "uint32_t *array" -> "array".
std::string parameter_name(const std::string &declaration) {
    // Works from the end backwards: first past characters that cannot be in a name, then over the
    // name itself. For "uint32_t *array", `end` stays at 15 and `begin` stops at 10, just after
    // the star.
    std::size_t end = declaration.size();
    while (end > 0 && !(std::isalnum(static_cast<unsigned char>(declaration[end - 1])) || declaration[end - 1] == '_'))
        --end;
    std::size_t begin = end;
    while (begin > 0 && (std::isalnum(static_cast<unsigned char>(declaration[begin - 1])) || declaration[begin - 1] == '_'))
        --begin;
    return declaration.substr(begin, end - begin);
}

// Every function of the header: a declaration that starts with an API
// macro, with the doc comment right before it.
std::vector<Function> functions_of(const std::string &group, const fs::path &header, const std::string &library) {
    const std::string text = read_file(header);
    // The groups are the macro, the return type with any calling convention, the name and the
    // parameters. The leading newline requires the macro at the start of a line, so a "#define" of
    // it does not match. The parameter list may span lines. A new API macro must be added here, or
    // its functions are passed over.
    static const std::regex declaration(
        R"(\n(TALVEX_API|PLXSIM_API|TALVEX_EVENTS_API)[ \t]+([^;(]*?)[ \t]*\b(\w+)\(([^)]*)\);)");
    std::vector<Function> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), declaration); it != std::sregex_iterator(); ++it) {
        const std::smatch &m = *it;
        Function f;
        f.group = group;
        f.header = header.filename().string();
        f.library = library;
        f.name = m[3];
        std::string returns = collapse(m[2]);
        // The calling convention stands between type and name but belongs to neither: "uint32_t
        // TALVEX_CALL" becomes "uint32_t". Collapsing again removes the space left behind, which
        // the comparisons with "void" depend on.
        for (const char *call : {"TALVEX_CALL", "PLXSIM_CALL"}) {
            const std::size_t at = returns.find(call);
            if (at != std::string::npos) returns = collapse(returns.erase(at, std::string(call).size()));
        }
        f.returns = returns;
        std::vector<Parameter> declared;
        for (const std::string &p : split_list(collapse(m[4]))) {
            // "(void)" and "()" both end as an empty list.
            if (p == "void") continue;
            declared.push_back({p, parameter_name(p), ""});
        }
        // The doc comment ends right before the declaration.
        const auto at = static_cast<std::size_t>(m.position(0));
        // `at` is the newline before the macro, so this finds the nearest comment end above the
        // declaration.
        const std::size_t end = text.rfind("*/", at);
        const std::size_t begin = end == std::string::npos ? std::string::npos : text.rfind("/**", end);
        // Anything but white space between the comment and the declaration means that the comment
        // belongs to something else. The order of the tests matters: `end` is a valid position
        // only if `begin` was found.
        if (begin == std::string::npos || !trim(text.substr(end + 2, at - end - 2)).empty())
            throw Failure(header.filename().string() + ": " + f.name + " has no doc comment (/** ... */ right before it)");
        parse_comment(f, text.substr(begin + 3, end - begin - 3));

        std::vector<std::string> documented, expected;
        for (const Parameter &p : f.parameters) documented.push_back(p.name);
        for (const Parameter &p : declared) expected.push_back(p.name);
        // Comparing the two lists whole catches a missing, extra, misspelt or reordered @param at
        // once. It also makes the lists equally long, which the loop below relies on when it uses
        // one index for both.
        if (documented != expected) {
            std::string list;
            for (const std::string &n : expected) list += " " + n;
            throw Failure(f.name + ": @param must name its parameters in order:" + (list.empty() ? " none" : list));
        }
        for (std::size_t i = 0; i < declared.size(); ++i) {
            if (f.parameters[i].text.empty()) throw Failure(f.name + ": @param " + declared[i].name + " says nothing");
            declared[i].text = f.parameters[i].text;
        }
        // The declared list replaces the documented one because prototype_lines needs the
        // declarations, which parse_comment leaves empty.
        f.parameters = declared;
        if (f.returns != "void" && f.return_text.empty()) throw Failure(f.name + ": no @return");
        // A void function may say "@return Nothing." or leave the tag out; neither output prints a
        // return section for it.
        if (f.returns == "void" && !f.return_text.empty() && f.return_text != "Nothing.")
            throw Failure(f.name + ": returns void, but its @return says something");
        if (f.example.empty()) throw Failure(f.name + ": no @par Example with a @code block");
        if (f.see.empty()) throw Failure(f.name + ": no @see");
        // The code is already in f.example and both outputs give it a heading of their own, so
        // leaving the section in would show a second one.
        f.sections.erase(std::remove_if(f.sections.begin(), f.sections.end(),
                                        [](const Section &s) { return s.title == "Example"; }),
                         f.sections.end());
        found.push_back(std::move(f));
    }
    // A header that yields nothing is an error, so a changed macro or declaration style cannot
    // quietly empty a group.
    if (found.empty()) throw Failure(header.string() + ": no function found");
    return found;
}

// ---- Manual pages --------------------------------------------------------------

// Text as roff shows it, `words` in italics; code as it is.
std::string roff(const std::string &text, bool code = false) { return talvex_roff::roff_text(text, !code); }

// For the NAME line, where the summary follows a dash. The second letter must be lower case, so
// "Reads a word" becomes "reads a word" while "DMA channel" keeps its capitals. "A board" also
// stays, its second character being a space.
std::string lower_first(std::string text) {
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
        std::islower(static_cast<unsigned char>(text[1])))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string without_period(std::string text) {
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// The prototype, broken before a parameter where the line grows long.
std::vector<std::string> prototype_lines(const Function &f) {
    // A pointer type joins the name without a space: "void *" and "open" give "void *open(", 11
    // characters, and continuation lines then start with 11 spaces, under the first parameter.
    std::string head = f.returns + (f.returns.back() == '*' ? "" : " ") + f.name + "(";
    std::vector<std::string> lines{head};
    if (f.parameters.empty()) lines.back() += "void";
    for (std::size_t i = 0; i < f.parameters.size(); ++i) {
        const std::string piece = f.parameters[i].declaration + (i + 1 < f.parameters.size() ? "," : "");
        // The 1 is the space before the piece. The first parameter stays on the head's line
        // however long it is, and the closing ");" is not counted, so a last line of 72 ends at
        // 74.
        if (i > 0 && lines.back().size() + 1 + piece.size() > 72) {
            lines.push_back(std::string(head.size(), ' ') + piece);
        } else {
            lines.back() += (i > 0 ? " " : "") + piece;
        }
    }
    lines.back() += ");";
    return lines;
}

// A see-also entry as "NAME", "3": a name of ours, or one with its section.
std::pair<std::string, std::string> reference_of(const std::string &entry) {
    // The whole entry must match: "talvex(1)" gives "talvex" and "1", while a bare name falls
    // through to section 3.
    static const std::regex with_section(R"((\S+)\((\w+)\))");
    std::smatch m;
    if (std::regex_match(entry, m, with_section)) return {m[1], m[2]};
    return {entry, "3"};
}

// Builds the page as roff source. Requests must start a line, so each piece ends with a newline,
// and texts from the comments go through roff() so that they are not read as requests.
std::string manual_page(const Function &f, const std::string &version) {
    std::string page = ".TH " + roff(f.name) + " 3 \"\" \"talvex " + version + "\" \"TALVEX Library Functions\"\n";
    page += ".nh\n.ad l\n";  // names of identifiers are not hyphenated, lines not stretched
    // The "\\-" between name and summary is the form that the tools behind whatis and apropos look
    // for.
    page += ".SH NAME\n" + roff(f.name) + " \\- " + roff(lower_first(without_period(f.summary))) + "\n";
    page += ".SH LIBRARY\n" + roff(f.library) + "\n";
    page += ".SH SYNOPSIS\n.nf\n.B #include <" + f.header + ">\n.PP\n";
    // The quotes make the line a single argument of .B, which keeps the spaces that align
    // continuation lines. `true` leaves backticks as they are.
    for (const std::string &line : prototype_lines(f)) page += ".B \"" + roff(line, true) + "\"\n";
    page += ".fi\n";
    page += ".SH DESCRIPTION\n";
    // A comment of one paragraph has no description; the summary stands in so that the section is
    // not empty.
    if (f.description.empty()) {
        page += roff(f.summary) + "\n";
    } else {
        for (std::size_t i = 0; i < f.description.size(); ++i) page += (i ? ".PP\n" : "") + roff(f.description[i]) + "\n";
    }
    for (const Parameter &p : f.parameters) page += ".TP\n.I " + roff(p.name) + "\n" + roff(p.text) + "\n";
    if (f.returns != "void") page += ".SH \"RETURN VALUE\"\n" + roff(f.return_text) + "\n";
    for (const Section &s : f.sections) {
        std::string title = s.title;
        // Capitals follow the custom of manual pages; the change is made on a copy, and the HTML
        // page shows the title as written. The unsigned char parameter matters, since toupper is
        // undefined for negative values.
        std::transform(title.begin(), title.end(), title.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        page += ".SH \"" + roff(title) + "\"\n";
        for (std::size_t i = 0; i < s.paragraphs.size(); ++i) page += (i ? ".PP\n" : "") + roff(s.paragraphs[i]) + "\n";
    }
    page += ".SH EXAMPLES\n.PP\n.RS 4\n.nf\n";
    for (const std::string &line : f.example) page += roff(line, true) + "\n";
    page += ".fi\n.RE\n";
    page += ".SH \"SEE ALSO\"\n";
    for (std::size_t i = 0; i < f.see.size(); ++i) {
        const auto [name, section] = reference_of(f.see[i]);
        // .BR sets its arguments in bold and roman by turns: the name in bold, then "(3)," in
        // roman with no space between. The comma belongs to the second argument for that reason.
        page += ".BR " + roff(name) + " (" + section + ")" + (i + 1 < f.see.size() ? "," : "") + "\n";
    }
    return page;
}

// ---- HTML ----------------------------------------------------------------------

std::string html_escape(const std::string &text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Prose as HTML: `words` as code, and the names of the functions linked.
std::string html_text(const std::string &text, const std::set<std::string> &names) {
    // Escaping comes first, so the tags added afterwards are not escaped themselves. A backtick
    // passes through html_escape unchanged and can still be found here.
    std::string escaped;
    bool code = false;
    for (const char c : html_escape(text)) {
        if (c == '`') {
            escaped += code ? "</code>" : "<code>";
            code = !code;
        } else {
            escaped += c;
        }
    }
    // An odd number of backticks would otherwise leave the tag open over the rest of the page.
    if (code) escaped += "</code>";
    std::string out;
    std::size_t i = 0;
    while (i < escaped.size()) {
        // Whole identifiers are looked up, so a function whose name begins a longer word is not
        // linked inside it. The pass also runs over the tags and entities just made, so a function
        // named "code" or "amp" would break the markup.
        if (std::isalpha(static_cast<unsigned char>(escaped[i])) || escaped[i] == '_') {
            std::size_t j = i;
            while (j < escaped.size() && (std::isalnum(static_cast<unsigned char>(escaped[j])) || escaped[j] == '_')) ++j;
            const std::string word = escaped.substr(i, j - i);
            out += names.count(word) ? "<a href=\"#" + word + "\"><code>" + word + "</code></a>" : word;
            i = j;
        } else {
            out += escaped[i++];
        }
    }
    return out;
}

std::string html_page(const std::vector<Function> &functions, const std::string &version,
                      const std::vector<std::pair<std::string, std::string>> &groups) {
    // Gathered from all groups before any text is made, so that a text can link to a function
    // further down the page.
    std::set<std::string> names;
    for (const Function &f : functions) names.insert(f.name);
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>TALVEX " + version + ": function reference</title>\n"
        "<style>body{font-family:sans-serif;max-width:60em;margin:auto;padding:0 1em;line-height:1.4}"
        "pre{background:#f4f4f4;padding:.6em;overflow-x:auto}h2{border-top:1px solid #ccc;padding-top:.8em}"
        "dt{font-family:monospace;font-weight:bold}</style>\n</head>\n<body>\n"
        "<h1>TALVEX " + version + ": function reference</h1>\n"
        "<p>Made from the doc comments of the public headers, as the manual pages are "
        "(<code>man 3 NAME</code>).</p>\n";
    for (const auto &[group, header] : groups) {
        html += "<h3><code>" + html_escape(header) + "</code></h3>\n<ul>\n";
        for (const Function &f : functions) {
            if (f.group != group) continue;
            html += "<li><a href=\"#" + f.name + "\"><code>" + f.name + "</code></a>: " +
                    html_text(without_period(f.summary), names) + "</li>\n";
        }
        html += "</ul>\n";
    }
    for (const Function &f : functions) {
        // The id is the bare name, which the "#" links point to. main has made sure that no name
        // comes twice.
        html += "<h2 id=\"" + f.name + "\"><code>" + f.name + "</code></h2>\n";
        html += "<p>" + html_text(f.summary, names) + "</p>\n<pre>#include &lt;" + html_escape(f.header) + "&gt;\n\n";
        for (const std::string &line : prototype_lines(f)) html += html_escape(line) + "\n";
        html += "</pre>\n<p>Library: " + html_escape(f.library) + "</p>\n";
        for (const std::string &p : f.description) html += "<p>" + html_text(p, names) + "</p>\n";
        if (!f.parameters.empty()) {
            html += "<dl>\n";
            for (const Parameter &p : f.parameters)
                html += "<dt>" + html_escape(p.name) + "</dt><dd>" + html_text(p.text, names) + "</dd>\n";
            html += "</dl>\n";
        }
        if (f.returns != "void") html += "<h4>Return value</h4>\n<p>" + html_text(f.return_text, names) + "</p>\n";
        for (const Section &s : f.sections) {
            html += "<h4>" + html_escape(s.title) + "</h4>\n";
            for (const std::string &p : s.paragraphs) html += "<p>" + html_text(p, names) + "</p>\n";
        }
        html += "<h4>Example</h4>\n<pre>";
        for (const std::string &line : f.example) html += html_escape(line) + "\n";
        html += "</pre>\n<p>See also: ";
        for (std::size_t i = 0; i < f.see.size(); ++i) {
            const auto [name, section] = reference_of(f.see[i]);
            // An entry with a page here becomes a link showing the bare name; others, such as
            // "talvex(1)", are shown as written.
            html += (i ? ", " : "") + (names.count(name) ? "<a href=\"#" + name + "\"><code>" + name + "</code></a>"
                                                        : "<code>" + html_escape(f.see[i]) + "</code>");
        }
        html += "</p>\n";
    }
    return html + "</body>\n</html>\n";
}

// ---- The examples, for the compiler --------------------------------------------

std::string examples_file(const std::vector<Function> &functions,
                          const std::vector<std::pair<std::string, std::string>> &groups) {
    // Each example becomes the body of a static void function, so its variables cannot clash with
    // another's, but it must be valid there: statements only, and no returned value. It may use
    // the four standard headers, the groups' headers and talvex_status.h without including them.
    std::string text =
        "/* The examples of the function pages, each in a function of its own, made\n"
        " * by talvex_reference from the headers' doc comments: the build compiles\n"
        " * and links them against the libraries. */\n"
        "#include <stddef.h>\n#include <stdint.h>\n#include <stdio.h>\n#include <string.h>\n\n";
    for (const auto &[group, header] : groups) text += "#include <" + header + ">\n";
    text += "#include <talvex_status.h>\n\n";
    for (const Function &f : functions) {
        text += "/* " + f.name + "(3) */\nstatic void example_" + f.name + "(void) {\n";
        for (const std::string &line : f.example) text += (line.empty() ? "" : "    " + line) + "\n";
        text += "}\n\n";
    }
    // The table names each function, so that none is an unused static one. The generated main
    // returns 0 as long as the table has entries: with 3 examples, 3 == 0 is 0.
    text += "static void (*const examples[])(void) = {\n";
    for (const Function &f : functions) text += "    example_" + f.name + ",\n";
    text += "};\n\n/* Compiled and linked, not run: each example assumes its board. */\n"
            "int main(void) { return (int)(sizeof examples / sizeof examples[0]) == 0; }\n";
    return text;
}

// Rewrites one group's folder; files with other extensions stay. `functions` holds all groups, so
// a group given with two headers is written twice, each time with the pages of both.
void replace_pages(const fs::path &dir, const std::vector<Function> &functions, const std::string &group,
                   const std::string &version) {
    fs::create_directories(dir);
    for (const auto &entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".3") fs::remove(entry.path());  // pages of functions since removed
    }
    for (const Function &f : functions) {
        if (f.group == group) write_file(dir / (f.name + ".3"), manual_page(f, version));
    }
}

// Returns 2, which sets a wrong command line apart from the 1 of a failed run.
int usage() {
    std::cerr << "usage: talvex_reference --version V --man DIR --html FILE --examples FILE GROUP=HEADER=LIBRARY...\n";
    return 2;
}

}  // namespace

// Reads and checks everything before writing: the headers are parsed as their arguments come, then
// the checks across headers run, and only then are old pages removed and new files made. A faulty
// comment thus leaves the earlier output as it was.
int main(int argc, char **argv) {
    std::string version;
    fs::path man, html, examples;
    std::vector<std::pair<std::string, std::string>> groups;  // group, header file name
    std::vector<Function> functions;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--version" || arg == "--man" || arg == "--html" || arg == "--examples") {
                if (i + 1 == argc) return usage();
                const std::string value = argv[++i];
                if (arg == "--version") version = value;
                if (arg == "--man") man = value;
                if (arg == "--html") html = value;
                if (arg == "--examples") examples = value;
                continue;
            }
            const std::size_t first = arg.find('=');
            // Only the first two '=' split, so the library line may hold more. In "a=b.h=c=d" they
            // are at 1 and 5, which gives group "a", header "b.h" and library "c=d".
            const std::size_t second = first == std::string::npos ? first : arg.find('=', first + 1);
            if (second == std::string::npos) return usage();
            const std::string group = arg.substr(0, first);
            const fs::path header = arg.substr(first + 1, second - first - 1);
            for (Function &f : functions_of(group, header, arg.substr(second + 1))) functions.push_back(std::move(f));
            groups.emplace_back(group, header.filename().string());
        }
        if (version.empty() || man.empty() || html.empty() || examples.empty() || groups.empty()) return usage();
        // A name must be unique over all headers, since it serves as an HTML id and as the name of
        // the example's C function.
        std::set<std::string> names;
        for (const Function &f : functions) {
            if (!names.insert(f.name).second) throw Failure(f.name + " is declared twice");
        }
        // Has to wait until all headers are read, as a @see may name a function of another one.
        // Entries for other sections, such as "talvex(1)", are not checked.
        for (const Function &f : functions) {
            for (const std::string &entry : f.see) {
                const auto [name, section] = reference_of(entry);
                if (section == "3" && !names.count(name))
                    throw Failure(f.name + ": @see names " + name + ", which has no page");
            }
        }
        for (const auto &[group, header] : groups) replace_pages(man / group, functions, group, version);
        // The folders of the manual pages and of the HTML page are created as needed; the examples
        // file gets no such step, so its folder must exist by then.
        fs::create_directories(html.parent_path());
        write_file(html, html_page(functions, version, groups));
        write_file(examples, examples_file(functions, groups));
    } catch (const std::exception &e) {
        // Errors from the filesystem library arrive here too, as they derive from std::exception.
        // If one comes during the writing, the files written before it remain.
        std::cerr << "talvex_reference: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

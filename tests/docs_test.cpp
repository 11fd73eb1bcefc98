// SPDX-License-Identifier: MIT
// The documentation stays true: the API reference builds from the public
// headers with warnings as errors, the man pages render without a warning,
// every relative link and #anchor in README.md and docs/*.md resolves, the
// file map of docs/development.md names what is there and all of it, and
// the README's first program is the built one and prints what it shows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "missing_tool.hpp"

#if ORVKIT_HAVE_LIBXML2
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#endif

namespace {
namespace docs_test {

// Checks documentation by running real programs and reading source files as text. The tests that
// start a program go through run(), which gives back an Outcome with the exit status and both
// output streams, and they compare those with fixed strings or with text read from the source
// tree. The link test instead reads Markdown through parse(), which gathers prose lines and
// anchors, with slug() turning headings into the names that links use. Paths to tools and sources
// are fixed at compile time by macros, and an empty tool path means the build has none.
const std::string kSource = ORVKIT_SOURCE_DIR;

struct Outcome {
    int status = -1;  // exit status, -1 when not started or killed
    std::string out, err;
};

// Runs a program (full path) with the standard input from `in`.
Outcome run(const std::vector<std::string>& words, const std::string& in = "/dev/null",
            const std::optional<std::string>& sim = std::nullopt) {
    orvtest::ChildArgv argv(words);
    orvtest::ChildEnv env(sim);
    std::string out = orvtest::test_scratch("docs_", "out");
    std::string err = orvtest::test_scratch("docs_", "err");
    Outcome r;
    auto ws = orvtest::run_with_files(argv, env, in, out, err);
    if (ws && WIFEXITED(*ws)) r.status = WEXITSTATUS(*ws);
    r.out = orvtest::slurp(out);
    r.err = orvtest::slurp(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

// getline drops the newline, keeps empty lines, and also returns a last line that has no newline:
// "a\n\nb" gives three lines, empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A folder counts as well as a file, so a link to a directory resolves.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// --- API reference -------------------------------------------------------------

TEST(ApiReference, DoxygenFindsEveryPublicNameAndParameterDocumented) {
    if (std::string(ORVKIT_DOXYGEN).empty()) ORVTEST_MISSING_TOOL("doxygen not found");
    // The build's own configuration (warnings as errors, undocumented members
    // and parameters warned about), written to a folder of the test's own.
    std::string dir = orvtest::make_scratch_dir("doxygen");
    std::string config = dir + "/Doxyfile";
    std::ofstream(config) << "@INCLUDE = " << ORVKIT_DOXYFILE << "\nOUTPUT_DIRECTORY = " << dir
                          << "\n";
    Outcome r = run({ORVKIT_DOXYGEN, config});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(exists(dir + "/html/i2c_8h.html"));
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// A declaration as one line: comments out, blanks collapsed, none around
// '*', '(', ')' and ','.
std::string flat(std::string text) {
    static const std::regex comment(R"(/\*[\s\S]*?\*/|//[^\n]*)");
    static const std::regex blanks(R"(\s+)");
    static const std::regex tight(R"( ?([*(),]) ?)");
    text = std::regex_replace(text, comment, " ");
    text = std::regex_replace(text, blanks, " ");
    text = std::regex_replace(text, tight, "$1");
    auto b = text.find_first_not_of(' '), e = text.find_last_not_of(' ');
    return b == std::string::npos ? "" : text.substr(b, e - b + 1);
}

// The macros the headers define as attributes (ORVKIT_PRINTF(f, a),
// ORVKIT_NORETURN): what a reader's compiler sees of them is not part of
// the declaration's text.
std::vector<std::string> attribute_macros(const std::vector<std::string>& headers) {
    static const std::regex define(R"(#define +(\w+)(\([^)]*\))? +__attribute__)");
    std::set<std::string> names;
    for (const std::string& h : headers) {
        std::string text = orvtest::slurp(h);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), define);
             it != std::sregex_iterator(); ++it)
            names.insert((*it)[1]);
    }
    return {names.begin(), names.end()};
}

// The declaration at `line` of a header, up to its ';', as a reader of the
// header sees it once the attribute macros are gone.
std::string header_declaration(const std::string& path, int line,
                               const std::vector<std::string>& attributes) {
    std::vector<std::string> lines = lines_of(orvtest::slurp(path));
    std::string text;
    for (size_t i = line - 1; i < lines.size(); ++i) {
        text += lines[i] + "\n";
        if (lines[i].find(';') != std::string::npos) break;
    }
    text = text.substr(0, text.find(';'));
    for (const std::string& a : attributes)
        text = std::regex_replace(text, std::regex("\\b" + a + R"(\b(\s*\([^)]*\))?)"), " ");
    return flat(text);
}

#if ORVKIT_HAVE_LIBXML2
// Text of a node and its children (a type's links to other entries
// included), or "" for none.
std::string text_of(xmlNode* node) {
    if (!node) return "";
    xmlChar* t = xmlNodeGetContent(node);
    std::string s = t ? reinterpret_cast<const char*>(t) : "";
    xmlFree(t);
    return s;
}

xmlNode* child(xmlNode* node, const char* name) {
    for (xmlNode* c = node->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, BAD_CAST name)) return c;
    return nullptr;
}

std::string attribute(xmlNode* node, const char* name) {
    xmlChar* v = node ? xmlGetProp(node, BAD_CAST name) : nullptr;
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return s;
}

// What the reference prints for each public function is its declaration in
// the header: return type, name and parameters, with no attribute macro left
// over or misread as part of a type (the reference once printed `void int
// orvkit_GetErrCode (void)`). Doxygen's XML is the same parse its HTML shows.
TEST(ApiReference, PrintsEachFunctionAsItsHeaderDeclaresIt) {
    if (std::string(ORVKIT_DOXYGEN).empty()) ORVTEST_MISSING_TOOL("doxygen not found");
    std::string dir = orvtest::make_scratch_dir("doxygen-xml");
    std::string config = dir + "/Doxyfile";
    std::ofstream(config) << "@INCLUDE = " << ORVKIT_DOXYFILE << "\nOUTPUT_DIRECTORY = " << dir
                          << "\nGENERATE_XML = YES\n";
    Outcome r = run({ORVKIT_DOXYGEN, config});
    ASSERT_EQ(r.status, 0) << r.err;

    std::vector<std::string> headers;
    for (const auto& e : std::filesystem::directory_iterator(kSource + "/lib/include/orvkit"))
        if (e.path().extension() == ".h") headers.push_back(e.path().string());
    std::vector<std::string> attributes = attribute_macros(headers);
    ASSERT_FALSE(attributes.empty());

    std::map<std::string, std::string> printed;  // name -> declaration
    for (const auto& e : std::filesystem::directory_iterator(dir + "/xml")) {
        std::string leaf = e.path().filename().string();
        const std::string tail = "_8h.xml";  // a header's page
        if (leaf.size() <= tail.size() ||
            leaf.compare(leaf.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        xmlDoc* doc = xmlReadFile(e.path().c_str(), nullptr, XML_PARSE_NONET);
        ASSERT_NE(doc, nullptr) << leaf;
        xmlXPathContext* xpath = xmlXPathNewContext(doc);
        xmlXPathObject* found =
            xmlXPathEvalExpression(BAD_CAST "//memberdef[@kind='function']", xpath);
        for (int i = 0; found && found->nodesetval && i < found->nodesetval->nodeNr; ++i) {
            xmlNode* m = found->nodesetval->nodeTab[i];
            std::string name = text_of(child(m, "name"));
            std::string shown =
                flat(text_of(child(m, "type")) + " " + name + text_of(child(m, "argsstring")));
            xmlNode* where = child(m, "location");
            std::string file = attribute(where, "declfile");
            std::string line = attribute(where, "declline");
            if (file.empty()) file = attribute(where, "file"), line = attribute(where, "line");
            // Paths as the reference names them, below lib/include.
            if (!file.empty() && file[0] != '/') file = kSource + "/lib/include/" + file;
            printed[name] = shown;
            EXPECT_EQ(shown, header_declaration(file, std::stoi(line), attributes))
                << name << " at " << file << ":" << line;
        }
        xmlXPathFreeObject(found);
        xmlXPathFreeContext(xpath);
        xmlFreeDoc(doc);
    }
    // The three the attribute macros once garbled, as a reader sees them.
    EXPECT_EQ(printed["orvkit_GetErrCode"], "int orvkit_GetErrCode(void)");
    EXPECT_EQ(printed["err_SetLogFile"], "bool err_SetLogFile(const char*path)");
    EXPECT_EQ(printed["err_SetMsg"], "void err_SetMsg(int code,const char*format,...)");
    EXPECT_EQ(printed["errmsg_exit"], "void errmsg_exit(const char*format,...)");
    EXPECT_GT(printed.size(), 90u);
}
#else
TEST(ApiReference, PrintsEachFunctionAsItsHeaderDeclaresIt) {
    ORVTEST_MISSING_TOOL(
        "libxml2 not found (apt-get install libxml2-dev), which reads Doxygen's XML");
}
#endif

// --- man pages ---------------------------------------------------------------------

class ManPage : public ::testing::TestWithParam<std::string> {};

TEST_P(ManPage, RendersWithoutWarnings) {
    if (std::string(ORVKIT_SCDOC).empty()) ORVTEST_MISSING_TOOL("scdoc not found");
    if (std::string(ORVKIT_GROFF).empty()) ORVTEST_MISSING_TOOL("groff not found");
    // NAME.SECTION: docs/man/NAME.SECTION.scd
    const std::string& page_name = GetParam();
    std::string name = page_name.substr(0, page_name.rfind('.'));
    std::string man_section = page_name.substr(page_name.rfind('.') + 1);
    std::string src = kSource + "/docs/man/" + page_name + ".scd";
    ASSERT_TRUE(exists(src)) << src;
    Outcome roff = run({ORVKIT_SCDOC}, src);
    ASSERT_EQ(roff.status, 0) << roff.err;
    EXPECT_EQ(roff.err, "");
    std::string page = orvtest::test_scratch("docs_", page_name);
    std::ofstream(page) << roff.out;
    // -ww: every warning; -z: format, write nothing.
    Outcome groff = run({ORVKIT_GROFF, "-man", "-Tutf8", "-ww", "-z", page});
    std::remove(page.c_str());
    EXPECT_EQ(groff.status, 0);
    EXPECT_EQ(groff.err, "");
    // The page names its program (library, topic) and section and has the
    // sections a reader looks for: a program's exit status, a library's
    // synopsis.
    EXPECT_NE(roff.out.find(".TH \"" + name + "\" \"" + man_section + "\""), std::string::npos);
    std::vector<std::string> wanted{"NAME", "DESCRIPTION", "SEE ALSO"};
    if (man_section == "1") wanted.insert(wanted.end(), {"SYNOPSIS", "EXIT STATUS"});
    if (man_section == "3") wanted.push_back("SYNOPSIS");
    for (const std::string& section : wanted)
        EXPECT_NE(roff.out.find(".SH " + section), std::string::npos) << section;
}

// The macro holds the page names separated by blanks, so each word becomes one test case.
std::vector<std::string> man_pages() {
    std::vector<std::string> pages;
    std::istringstream in(ORVKIT_MAN_PAGES);
    for (std::string p; in >> p;) pages.push_back(p);
    return pages;
}

INSTANTIATE_TEST_SUITE_P(Docs, ManPage, ::testing::ValuesIn(man_pages()), [](const auto& info) {
    // A program's page by its name alone (orvkit_i2c), any other with its
    // section (orvkit_3).
    std::string n = info.param;
    if (n.size() > 2 && n.compare(n.size() - 2, 2, ".1") == 0) n.resize(n.size() - 2);
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

// Every option a tool's --help names is in its man page, so the page
// follows the tool when an option comes or goes.
struct ToolPage {
    const char* page;
    const char* program;  // "" when the build has no such tool
};

// gtest finds this by argument-dependent lookup and prints the page name for a parameter instead
// of its raw bytes.
void PrintTo(const ToolPage& t, std::ostream* os) {
    *os << t.page;
}

class ManPageOptions : public ::testing::TestWithParam<ToolPage> {};

TEST_P(ManPageOptions, NameEveryOptionTheHelpNames) {
    const ToolPage& t = GetParam();
    if (std::string(t.program).empty()) GTEST_SKIP() << t.page << " is not built in this build";
    Outcome help = run({t.program, "--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    // Both streams are searched, so it doesn't matter which one the tool prints its help to.
    std::string text = help.out + help.err;
    std::string page = orvtest::slurp(kSource + "/docs/man/" + t.page + ".1.scd");
    // An option counts only at the start or after a blank, '[', ',' or '|', so the hyphen inside a
    // word like read-only isn't taken for one. Group 2 leaves that leading character out:
    // "[--bus=N]" gives --bus.
    static const std::regex option(R"((^|[\s\[,|])(--?[A-Za-z][A-Za-z0-9-]*))");
    std::set<std::string> options;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
         it != std::sregex_iterator(); ++it)
        options.insert((*it)[2]);
    // Without this, a help text in which the pattern finds nothing would pass the loop below
    // unchecked.
    EXPECT_FALSE(options.empty());
    // The asterisks are scdoc's bold marks and must enclose exactly the option, so a short -v
    // isn't satisfied by a longer *-verbose*.
    for (const std::string& o : options)
        EXPECT_NE(page.find("*" + o + "*"), std::string::npos)
            << t.page << ".1.scd does not name " << o << ", which --help names";
}

INSTANTIATE_TEST_SUITE_P(Docs, ManPageOptions,
                         ::testing::Values(ToolPage{"orvkit-dosify", ORVKIT_DOSIFY_TOOL},
                                           ToolPage{"orvkit-i2c", ORVKIT_I2C_TOOL},
                                           ToolPage{"orvkit-pci", ORVKIT_PCI_TOOL},
                                           ToolPage{"orvkit-run", ORVKIT_RUN_TOOL}),
                         [](const auto& info) {
                             std::string n = info.param.page;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// --- links ---------------------------------------------------------------------------

// The anchor a heading gets: lower case, punctuation other than '-' and '_'
// dropped, blanks as '-'; a repeated heading gets -1, -2, ...
std::string slug(const std::string& heading) {
    std::string s;
    // The unsigned type keeps bytes from 0x80 up positive, as isalnum and tolower require, and
    // lets UTF-8 letters pass through unchanged. Blanks aren't merged: "a & b" loses the '&' and
    // gives "a--b". The number for a repeated heading is added in parse(), not here.
    for (unsigned char c : heading) {
        if (std::isalnum(c) || c == '-' || c == '_')
            s += char(std::tolower(c));
        else if (c == ' ')
            s += '-';
        else if (c >= 0x80)
            s += char(c);
    }
    return s;
}

struct Markdown {
    std::vector<std::string> prose;  // lines outside fenced code blocks
    std::set<std::string> anchors;
};

Markdown parse(const std::string& path) {
    Markdown md;
    std::map<std::string, int> seen;
    bool fenced = false;
    // The whole line must match, with a blank after the '#' signs. The lazy group leaves out
    // closing marks, so "## Usage ##" yields "Usage".
    static const std::regex heading(R"(^#{1,6} +(.*?) *#*$)");
    static const std::regex html_anchor(R"(<a (?:id|name)="([^"]+)\")");
    for (const std::string& line : lines_of(orvtest::slurp(path))) {
        // Leading blanks are stripped so that an indented fence, as inside a list item, is
        // recognised. A line of blanks only becomes empty.
        std::string trimmed = line.substr(line.find_first_not_of(' ') == std::string::npos
                                              ? line.size()
                                              : line.find_first_not_of(' '));
        // Opening and closing fences both flip the flag, with or without a language name behind
        // them. Skipping fenced lines keeps a shell comment such as "# build" from becoming an
        // anchor.
        if (trimmed.rfind("```", 0) == 0) {
            fenced = !fenced;
            continue;
        }
        if (fenced) continue;
        md.prose.push_back(line);
        std::smatch m;
        if (std::regex_match(line, m, heading)) {
            std::string s = slug(m[1]);
            // The count is taken before it is raised: the first "Usage" has n = 0 and gives
            // "usage", the second has n = 1 and gives "usage-1".
            int n = seen[s]++;
            md.anchors.insert(n ? s + "-" + std::to_string(n) : s);
        }
        for (auto it = std::sregex_iterator(line.begin(), line.end(), html_anchor);
             it != std::sregex_iterator(); ++it)
            md.anchors.insert((*it)[1]);
    }
    return md;
}

// The list is kept by hand: a new document's own links are checked only once it is named here.
std::vector<std::string> markdown_files() {
    std::vector<std::string> files = {"README.md", "CHANGELOG.md"};
    for (const char* doc : {"virtual-board", "bus-tool", "orvkit-run", "board-build",
                            "hardware-notes", "reliability", "performance", "development"})
        files.push_back(std::string("docs/") + doc + ".md");
    return files;
}

TEST(Links, EveryRelativeLinkAndAnchorResolves) {
    static const std::regex link(R"(\]\(([^)\s]+)\))");
    static const std::regex code_span("`[^`]*`");
    int checked = 0;
    for (const std::string& file : markdown_files()) {
        std::string path = kSource + "/" + file;
        ASSERT_TRUE(exists(path)) << file;
        // Links are relative to the folder of the file that holds them: docs/development.md gives
        // "docs/", README.md gives an empty prefix.
        std::string dir =
            file.find('/') == std::string::npos ? "" : file.substr(0, file.rfind('/') + 1);
        Markdown md = parse(path);
        for (const std::string& raw : md.prose) {
            // Code spans are removed first, so code such as `a[i](x)` isn't read as a link.
            std::string line = std::regex_replace(raw, code_span, "");
            for (auto it = std::sregex_iterator(line.begin(), line.end(), link);
                 it != std::sregex_iterator(); ++it) {
                std::string target = (*it)[1];
                if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0 ||
                    target.rfind("mailto:", 0) == 0)
                    continue;
                ++checked;
                // "bus-tool.md#usage" splits into the file and "usage". A bare "#usage" leaves the
                // file part empty and is looked up in the current document.
                std::string file_part = target.substr(0, target.find('#'));
                std::string anchor = target.find('#') == std::string::npos
                                         ? ""
                                         : target.substr(target.find('#') + 1);
                std::string resolved = file_part.empty() ? path : kSource + "/" + dir + file_part;
                EXPECT_TRUE(exists(resolved)) << file << ": " << target << " (no such file)";
                // Anchors are looked up only in a file that exists, so a missing file is reported
                // once.
                if (!anchor.empty() && exists(resolved)) {
                    Markdown to = parse(resolved);
                    EXPECT_TRUE(to.anchors.count(anchor))
                        << file << ": " << target << " (no such heading or anchor)";
                }
            }
        }
    }
    EXPECT_GT(checked, 20);  // the check saw the links at all
}

TEST(Links, HeadingAnchorsAreTheOnesLinksUse) {
    EXPECT_EQ(slug("Configuring the virtual board: `ORVKIT_SIM`"),
              "configuring-the-virtual-board-orvkit_sim");
    EXPECT_EQ(slug("Benchmarks: `make bench`"), "benchmarks-make-bench");
    EXPECT_EQ(slug("Sharing GPIO port 3 (the latch limit)"), "sharing-gpio-port-3-the-latch-limit");
}

// --- the file map ------------------------------------------------------------------

// One row of the map in docs/development.md: the paths of its files (a
// folder ends in '/') and the names a reader looks for in them.
struct MapRow {
    std::string concern;
    std::vector<std::string> paths, names;
};

// The code spans of one table cell.
std::vector<std::string> code_spans(const std::string& cell) {
    static const std::regex span("`([^`]+)`");
    std::vector<std::string> spans;
    for (auto it = std::sregex_iterator(cell.begin(), cell.end(), span);
         it != std::sregex_iterator(); ++it)
        spans.push_back((*it)[1]);
    return spans;
}

// The rows of the tables under the heading "Where things are", header and
// separator rows left out.
std::vector<MapRow> map_rows(const std::string& markdown) {
    std::vector<MapRow> rows;
    bool in_map = false;
    for (const std::string& line : lines_of(markdown)) {
        if (line.rfind("## ", 0) == 0) in_map = line == "## Where things are";
        if (!in_map || line.rfind("|", 0) != 0) continue;
        std::vector<std::string> cells;
        std::istringstream in(line.substr(1));
        for (std::string cell; std::getline(in, cell, '|');) cells.push_back(cell);
        if (cells.size() < 3) continue;
        std::string concern = cells[0];
        concern.erase(0, concern.find_first_not_of(' '));
        concern.erase(concern.find_last_not_of(' ') + 1);
        if (concern == "Concern" || concern.find("---") != std::string::npos) continue;
        rows.push_back({concern, code_spans(cells[1]), code_spans(cells[2])});
    }
    return rows;
}

// Whether `name` stands in `text` as a whole word (not inside a longer name).
bool has_word(const std::string& text, const std::string& name) {
    auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        bool starts = at == 0 || !part(text[at - 1]);
        bool ends = at + name.size() == text.size() || !part(text[at + name.size()]);
        if (starts && ends) return true;
    }
    return false;
}

// The files a map path stands for: the file, or every file below the folder.
std::vector<std::string> files_of(const std::string& root, const std::string& path) {
    std::filesystem::path p = root + "/" + path;
    if (!std::filesystem::is_directory(p)) return {p.string()};
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(p))
        if (e.is_regular_file()) files.push_back(e.path().string());
    return files;
}

// What is wrong with the map in `markdown` for the tree at `root`, one line a
// fault: a path that does not exist, a name that none of its row's files
// holds (for `Class::member`, the member), and a source file of the product
// folders that no path of the map covers.
std::vector<std::string> map_faults(const std::string& markdown, const std::string& root) {
    std::vector<std::string> faults;
    std::vector<MapRow> rows = map_rows(markdown);
    if (rows.empty()) return {"no map: no table under \"## Where things are\""};
    std::vector<std::string> mapped;
    for (const MapRow& row : rows) {
        std::string text;
        for (const std::string& path : row.paths) {
            if (!std::filesystem::exists(root + "/" + path)) {
                faults.push_back(path + ": no such file or folder");
                continue;
            }
            mapped.push_back(path);
            for (const std::string& file : files_of(root, path)) text += orvtest::slurp(file);
        }
        for (const std::string& name : row.names) {
            size_t colons = name.rfind("::");
            std::string last = colons == std::string::npos ? name : name.substr(colons + 2);
            if (!has_word(text, last))
                faults.push_back(name + ": in none of the files of \"" + row.concern + "\"");
        }
    }
    static const std::set<std::string> sources = {".c", ".cpp", ".h", ".hpp", ".S"};
    for (const char* folder : {"lib", "platform", "sim", "tools", "dos"}) {
        if (!std::filesystem::is_directory(root + "/" + folder)) continue;
        for (const auto& e : std::filesystem::recursive_directory_iterator(root + "/" + folder)) {
            if (!e.is_regular_file() || !sources.count(e.path().extension().string())) continue;
            std::string rel = std::filesystem::relative(e.path(), root).generic_string();
            bool covered = false;
            for (const std::string& m : mapped)
                covered = covered || rel == m || (m.back() == '/' && rel.rfind(m, 0) == 0);
            if (!covered) faults.push_back(rel + ": on no row of the map");
        }
    }
    return faults;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

TEST(FileMap, EveryPathExistsEveryNameIsInItsFilesAndEverySourceFileIsMapped) {
    std::string markdown = orvtest::slurp(kSource + "/docs/development.md");
    EXPECT_EQ(joined(map_faults(markdown, kSource)), "");
}

// The check itself, on a tree of its own: each kind of fault is named.
TEST(FileMap, NamesAMissingPathANameNotInItsFilesAndAnUnmappedFile) {
    orvtest::ScratchDir tree("file-map", orvtest::temp_dir());
    std::filesystem::create_directories(tree.path() + "/lib/include");
    std::ofstream(tree.path() + "/lib/io.cpp") << "void io_Init(void) {}\n";
    std::ofstream(tree.path() + "/lib/include/io.h") << "void io_Init(void);\n";
    std::ofstream(tree.path() + "/lib/common.cpp") << "void delay_us(unsigned us) {}\n";
    const std::string map =
        "## Where things are\n\n"
        "| Concern | Files | Names |\n"
        "|---|---|---|\n"
        "| Ports | `lib/io.cpp`, `lib/include/` | `io_Init`, `Io::io_Init`, `io_Ini`, `io_Close` "
        "|\n"
        "| Time | `lib/time.cpp` | `delay_us` |\n"
        "\n## Next\n\n"
        "| Concern | Files | Names |\n"
        "| Later | `lib/common.cpp` | |\n";
    EXPECT_EQ(joined(map_faults(map, tree.path())),
              "io_Ini: in none of the files of \"Ports\"\n"
              "io_Close: in none of the files of \"Ports\"\n"
              "lib/time.cpp: no such file or folder\n"
              "delay_us: in none of the files of \"Time\"\n"
              "lib/common.cpp: on no row of the map\n");
    EXPECT_EQ(joined(map_faults("## Where things are\n\nno table\n", tree.path())),
              "no map: no table under \"## Where things are\"\n");
}

// --- documented builds ------------------------------------------------------------

// Each configure line the documents give, and the suite's build that makes
// that configuration's default target: a file that the documented build
// compiles and the suite's builds do not would otherwise break unseen. A
// sub-build folder is "" for the suite's own build and minimal_build.
struct DocumentedBuild {
    const char* line;
    const char* sub_build;  // folder below the build, "" for none
};
const DocumentedBuild kDocumentedBuilds[] = {
    {"cmake -S . -B build-i586 -G Ninja -DORVKIT_PLATFORM=x86 "
     "-DCMAKE_TOOLCHAIN_FILE=platform/x86/i586-linux.cmake",
     "board-i586"},
    {"cmake -S . -B build-x86 -G Ninja -DORVKIT_PLATFORM=x86", "board-x86_64"},
    {"cmake -S . -B build-dos -G Ninja -DORVKIT_PLATFORM=x86 -DORVKIT_X86_DOS=ON "
     "-DCMAKE_TOOLCHAIN_FILE=platform/x86/i586-linux.cmake",
     "board-dos"},
    // the suite's own build; without the optional packages, minimal_build
    {"cmake -S . -B build -G Ninja", ""},
};

std::vector<std::string> documented_configure_lines() {
    std::vector<std::string> files = {kSource + "/README.md"};
    for (const char* dir : {"/docs", "/docs/man"})
        for (const auto& e : std::filesystem::directory_iterator(kSource + dir))
            if (e.path().extension() == ".md" || e.path().extension() == ".scd")
                files.push_back(e.path().string());
    static const std::regex configure(R"((cmake -S \. -B \S+(?: +[^#\s]\S*)*))");
    std::vector<std::string> lines;
    for (const std::string& f : files) {
        // A command continued over several lines with a backslash is one line.
        std::string joined;
        for (const std::string& line : lines_of(orvtest::slurp(f))) {
            if (!line.empty() && line.back() == '\\') {
                joined += line.substr(0, line.size() - 1);
                continue;
            }
            joined += line;
            std::smatch m;
            if (std::regex_search(joined, m, configure))
                lines.push_back(std::regex_replace(m[1].str(), std::regex(" +"), " "));
            joined.clear();
        }
    }
    return lines;
}

TEST(DocumentedBuilds, EveryConfigureLineOfTheDocsIsOneTheSuiteBuilds) {
    std::set<std::string> listed, documented;
    for (const DocumentedBuild& b : kDocumentedBuilds) listed.insert(b.line);
    for (const std::string& line : documented_configure_lines()) documented.insert(line);
    EXPECT_EQ(documented, listed)
        << "a configure line in the documents and the suite's list of builds differ";
}

// The sub-builds were built whole: their default target has nothing left
// to do once the suite's build is done (ninja checks, and would build what
// is missing; a dry run cannot tell, as it cannot check the globs).
TEST(DocumentedBuilds, TheSubBuildsHaveTheirDefaultTargetBuilt) {
    for (const DocumentedBuild& b : kDocumentedBuilds) {
        if (!*b.sub_build) continue;
        std::string dir = std::string(ORVKIT_BUILD_DIR) + "/" + b.sub_build;
        if (!exists(dir + "/build.ninja")) {
            if (std::string(b.sub_build) == "board-i586" || std::string(b.sub_build) == "board-dos")
                ORVTEST_MISSING_TOOL("no i586 board build (the i586 toolchain is missing)");
            ADD_FAILURE() << dir << " is not built";
            continue;
        }
        Outcome r = run({ORVKIT_NINJA, "-C", dir, "all"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("no work to do"), std::string::npos) << b.sub_build << ":\n" << r.out;
    }
}

// --- the first program ----------------------------------------------------------------

TEST(FirstProgram, TheReadmeShowsTheBuiltSource) {
    std::string readme = orvtest::slurp(kSource + "/README.md");
    std::string source = orvtest::slurp(kSource + "/samples/first/first.c");
    // The README shows the program without its licence line. This makes sure that the first line
    // cut off below is that line and not code.
    ASSERT_EQ(source.rfind("// SPDX-License-Identifier: MIT\n", 0), 0u);
    std::string body = source.substr(source.find('\n') + 1);
    // The fences are part of the searched text, so the README block must hold the whole program,
    // byte for byte, and nothing more.
    std::string block = "```c\n" + body + "```\n";
    EXPECT_NE(readme.find(block), std::string::npos)
        << "README.md's first program differs from samples/first/first.c";
}

TEST(FirstProgram, PrintsWhatTheReadmeShows) {
    Outcome ok = run({FIRST_PATH});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "distance byte: 37\n");
    Outcome absent = run({FIRST_PATH}, "/dev/null", std::string("sensor=absent"));
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.out, "no reading: receive no ACK after transmitting (error 622)\n");
    // The README is searched for the output just captured, directly after its command line, so
    // program, expected text and README must all agree.
    std::string readme = orvtest::slurp(kSource + "/README.md");
    EXPECT_NE(readme.find("$ ./first\n" + ok.out), std::string::npos);
    EXPECT_NE(readme.find("$ ORVKIT_SIM=\"sensor=absent\" ./first\n" + absent.out),
              std::string::npos);
}

// samples/xfer: the transactions of i2c_xfer.h from plain C, on a board
// with a register chip, and on one where nobody answers.
TEST(XferSample, ScansWritesReadsAndReportsFailures) {
    Outcome ok = run({XFER_PATH}, "/dev/null", std::string("chip=0x50"));
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out,
              "devices: 0x01 0x50\n"
              "register 0x10: 0xbeef\n"
              "registers 0x10-0x12: 0xef 0xbe 0x00\n"
              "distance byte: 37\n"
              "0x51: receive no ACK after transmitting; bus free\n");
    Outcome none = run({XFER_PATH}, "/dev/null", std::string("sensor=absent"));
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out,
              "devices:\n"
              "register word: receive no ACK after transmitting (error 622)\n"
              "transfer: receive no ACK after transmitting (error 622)\n"
              "sensor: receive no ACK after transmitting (error 622)\n"
              "0x51: receive no ACK after transmitting; bus free\n");
}

}  // namespace docs_test
}  // namespace

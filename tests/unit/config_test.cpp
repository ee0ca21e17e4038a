// read_installer_config over many documents: which fields it fills, what it
// reports on standard error, and which library error it lets through.
#include "installer/config.hpp"

#include <gtest/gtest.h>

#include <string>

#include "installer/entry_lists.hpp"
#include "installer/run_state.hpp"
#include "tests/unit/config_reading.hpp"

namespace {

using Outcome = ConfigReading;

Outcome read_fresh(const std::string& text) {
    installer_config = InstallerConfig{};
    return read_config_capturing(text);
}

std::string parse_error(const std::string& text) {
    return "Invalid JSON: [json.exception.parse_error.101] parse error at " + text + "\n";
}

}  // namespace

TEST(ReadInstallerConfig, FillsEachFieldFromItsKey) {
    const struct {
        std::string text;
        std::string title, install_path, container_path;
        bool copy_desktop_files;
        std::string license, cuda_dirname, opencl_dirname;
        bool cuda_available, opencl_available;
    } cases[] = {
        {"{}", "", "", "", false, "", "", "", false, false},
        {" \t\r\n{}\n \t\r", "", "", "", false, "", "", "", false, false},
        {R"({"title": "Tool", "install_path": "/opt/ofx", "create_halvorine_container_path":
             "/srv/c", "should_copy_desktop_files": true, "license": "L", "cuda_dirname":
             "Tool.bundle", "opencl_dirname": "ToolCL.bundle"})",
         "Tool", "/opt/ofx", "/srv/c", true, "L", "Tool.bundle", "ToolCL.bundle", true, true},
        {"\xef\xbb\xbf{\"title\": \"Bom\"}", "Bom", "", "", false, "", "", "", false, false},
        {R"({"should_copy_desktop_files": false, "cuda_dirname": "", "opencl_dirname": "O"})", "",
         "", "", false, "", "", "O", false, true},
        {R"({"cuda_dirname": "C", "opencl_dirname": ""})", "", "", "", false, "", "C", "", true,
         false},
        // The last occurrence of a key wins; an earlier value is never read.
        {R"({"title": 1, "title": "Second", "cuda_dirname": "A", "cuda_dirname": "B"})", "Second",
         "", "", false, "", "B", "", true, false},
        // Keys match byte for byte; keys not in the table are ignored whatever their value.
        {R"({"Title": "X", "INSTALL_PATH": "/x", "title ": null, "cuda": 3, "extra": [null]})", "",
         "", "", false, "", "", "", false, false},
        {R"({"license": "one\ntwo\r\n\tthree", "title": "\u00e9\ud83d\ude00 \"q\" \\"})",
         "\xc3\xa9\xf0\x9f\x98\x80 \"q\" \\", "", "", false, "one\ntwo\r\n\tthree", "", "", false,
         false},
        // Paths are taken as written: relative, with dot-dot, with a trailing slash.
        {R"({"install_path": "rel/../x/", "create_halvorine_container_path": "~user"})", "",
         "rel/../x/", "~user", false, "", "", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Outcome outcome = read_fresh(c.text);
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.thrown, "");
        const InstallerConfig& config = installer_config;
        EXPECT_EQ(config.title, c.title);
        EXPECT_EQ(config.install_path.native(), c.install_path);
        EXPECT_EQ(config.container_path.native(), c.container_path);
        EXPECT_EQ(config.copy_desktop_files, c.copy_desktop_files);
        EXPECT_EQ(config.license, c.license);
        EXPECT_EQ(config.cuda_dirname, c.cuda_dirname);
        EXPECT_EQ(config.opencl_dirname, c.opencl_dirname);
        EXPECT_EQ(config.cuda_available, c.cuda_available);
        EXPECT_EQ(config.opencl_available, c.opencl_available);
    }
}

// An unparsable text and a document that is not an object change nothing at
// all: a record filled beforehand keeps every value.
TEST(ReadInstallerConfig, UnparsableOrNonObjectTextChangesNothing) {
    const struct {
        std::string text;
        std::string err;
        std::string thrown;
    } cases[] = {
        {"",
         parse_error("line 1, column 1: syntax error while parsing value - unexpected end of "
                     "input; expected '[', '{', or a literal"),
         ""},
        {R"({"title": "T"} x)",
         parse_error("line 1, column 16: syntax error while parsing value - invalid literal; "
                     "last read: '\"T\"} x'; expected end of input"),
         ""},
        {"{}{}",
         parse_error("line 1, column 3: syntax error while parsing value - unexpected '{'; "
                     "expected end of input"),
         ""},
        {"{} // note",
         parse_error("line 1, column 4: syntax error while parsing value - invalid literal; last "
                     "read: '{} /'; expected end of input"),
         ""},
        {"/* note */ {}",
         parse_error("line 1, column 1: syntax error while parsing value - invalid literal; last "
                     "read: '/'"),
         ""},
        {"\xef\xbb{}",
         parse_error("line 1, column 3: syntax error while parsing value - invalid BOM; must be "
                     "0xEF 0xBB 0xBF if given; last read: '\xef\xbb{'"),
         ""},
        {"{\"title\": \"a\nb\"}",
         parse_error("line 2, column 0: syntax error while parsing value - invalid string: "
                     "control character U+000A (LF) must be escaped to \\u000A or \\n; last "
                     "read: '\"a<U+000A>'"),
         ""},
        {R"({"title": "T",})",
         parse_error("line 1, column 15: syntax error while parsing object key - unexpected "
                     "'}'; expected string literal"),
         ""},
        {"[]", "", type_error(306, "cannot use value() with array")},
        {"null", "", type_error(306, "cannot use value() with null")},
        {"\"text\"", "", type_error(306, "cannot use value() with string")},
        {"12", "", type_error(306, "cannot use value() with number")},
        {"false", "", type_error(306, "cannot use value() with boolean")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        installer_config = InstallerConfig{};
        installer_config.title = "kept";
        installer_config.install_path = "/kept";
        installer_config.copy_desktop_files = true;
        installer_config.cuda_dirname = "K";
        installer_config.cuda_available = true;
        installer_config.patch_entries = {{"cuda", "a", "b", "c"}};
        installer_config.rm_entries = {{"cuda", "/r"}};
        const Outcome outcome = read_config_capturing(c.text);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(outcome.thrown, c.thrown);
        EXPECT_EQ(installer_config.title, "kept");
        EXPECT_EQ(installer_config.install_path, "/kept");
        EXPECT_TRUE(installer_config.copy_desktop_files);
        EXPECT_EQ(installer_config.cuda_dirname, "K");
        EXPECT_TRUE(installer_config.cuda_available);
        EXPECT_EQ(installer_config.patch_entries.size(), 1u);
        EXPECT_EQ(installer_config.rm_entries.size(), 1u);
    }
}

// A key of the wrong type, null included, is the library's type error naming
// the type found. Keys are read in a fixed order, each stored at once, so the
// first wrong key in that order is the one reported.
TEST(ReadInstallerConfig, WrongValueTypeThrowsInReadingOrder) {
    const struct {
        std::string text;
        std::string thrown;
        std::string title_after;
    } cases[] = {
        {R"({"title": null})", type_error(302, "type must be string, but is null"), ""},
        {R"({"title": {}})", type_error(302, "type must be string, but is object"), ""},
        {R"({"install_path": [], "title": "T"})",
         type_error(302, "type must be string, but is array"), "T"},
        {R"({"create_halvorine_container_path": true})",
         type_error(302, "type must be string, but is boolean"), ""},
        {R"({"should_copy_desktop_files": "true"})",
         type_error(302, "type must be boolean, but is string"), ""},
        {R"({"should_copy_desktop_files": 1})",
         type_error(302, "type must be boolean, but is number"), ""},
        {R"({"should_copy_desktop_files": null})",
         type_error(302, "type must be boolean, but is null"), ""},
        {R"({"license": 0.5})", type_error(302, "type must be string, but is number"), ""},
        {R"({"cuda_dirname": false})", type_error(302, "type must be string, but is boolean"), ""},
        {R"({"opencl_dirname": null})", type_error(302, "type must be string, but is null"), ""},
        // "title" is read before "install_path", whatever the order in the text.
        {R"({"install_path": 1, "title": []})",
         type_error(302, "type must be string, but is array"), ""},
        {R"({"opencl_dirname": 1, "license": null, "title": "T"})",
         type_error(302, "type must be string, but is null"), "T"},
        {R"({"opencl_dirname": [], "should_copy_desktop_files": {}})",
         type_error(302, "type must be boolean, but is object"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Outcome outcome = read_fresh(c.text);
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.thrown, c.thrown);
        EXPECT_EQ(installer_config.title, c.title_after);
    }
}

// The library refuses a number it cannot hold with its own out_of_range
// error, not a parse error; that passes out of the step like a type error.
TEST(ReadInstallerConfig, NumberOverflowPassesOut) {
    const Outcome outcome = read_fresh(R"({"unused": 1e999})");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.thrown, "[json.exception.out_of_range.406] number overflow parsing '1e999'");
}

// Nesting far deeper than any stack would allow must neither crash the
// parser nor the release of the document.
TEST(ReadInstallerConfig, DeepNestingIsHandled) {
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    EXPECT_EQ(read_fresh(deep).thrown, type_error(306, "cannot use value() with array"));
    const Outcome nested_key = read_fresh(R"({"title": "T", "extra": )" + deep + "}");
    EXPECT_EQ(nested_key.thrown, "");
    EXPECT_EQ(installer_config.title, "T");
    EXPECT_EQ(read_fresh(R"({"patches": )" + deep + "}").thrown,
              type_error(306, "cannot use value() with array"));
}

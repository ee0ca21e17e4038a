// The "patches" and "rm" lists as read_installer_config fills them, and the
// GPU selector that later steps apply to their entries.
#include "installer/entry_lists.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "installer/config.hpp"
#include "installer/run_state.hpp"
#include "tests/unit/config_reading.hpp"

namespace {

using Fields = std::vector<std::string>;

// Adds the two lists, copied out as plain strings, to the captured error text and thrown message,
// so a whole list compares with one EXPECT_EQ.
struct Outcome : ConfigReading {
    std::vector<Fields> patches;  // gpu, fromFile, patchFile, relativeDestinationPath
    std::vector<Fields> rms;      // gpu, path
};

// The global record is reset first, so entries left by an earlier case cannot appear in this
// case's lists.
Outcome read_lists(const std::string& text) {
    installer_config = InstallerConfig{};
    Outcome outcome{read_config_capturing(text), {}, {}};
    // Fields are copied in the order given by the comments on Outcome, which matches the order
    // patch_fields and the expected removal pairs use.
    for (const PatchEntry& entry : installer_config.patch_entries) {
        outcome.patches.push_back(
            {entry.gpu, entry.fromFile, entry.patchFile, entry.relativeDestinationPath});
    }
    for (const RmEntry& entry : installer_config.rm_entries) {
        outcome.rms.push_back({entry.gpu, entry.path});
    }
    return outcome;
}

// These are the exact texts written to standard error for an incomplete entry, newline included.
const char invalid_patch[] = "Invalid patch entry: all fields are required\n";
const char invalid_rm[] = "Invalid rm entry: all fields are required\n";

// A complete patch element with the given selector and a name for its paths.
std::string patch(const std::string& gpu, const std::string& name) {
    // The name goes into each of the three paths, so every element differs and a test can see
    // which element landed at which position.
    return R"({"gpu": ")" + gpu + R"(", "fromFile": "_meta/)" + name +
           R"(.base", "patchFile": "_meta/)" + name +
           R"(.vcdiff", "relativeDestinationPath": "lib/)" + name + R"("})";
}

// Returns the same four values that patch writes, in gpu, fromFile, patchFile,
// relativeDestinationPath order.
Fields patch_fields(const std::string& gpu, const std::string& name) {
    return {gpu, "_meta/" + name + ".base", "_meta/" + name + ".vcdiff", "lib/" + name};
}

}  // namespace

// Lists may be arrays, objects or null. Object members are taken in byte order of their names, so
// the one under "B" comes before "b" and "c". Identical elements are both kept.
TEST(EntryLists, ReadInOrderFromArraysObjectsAndNull) {
    const struct {
        std::string text;
        std::vector<Fields> patches;
        std::vector<Fields> rms;
    } cases[] = {
        {"{}", {}, {}},
        {R"({"patches": [], "rm": []})", {}, {}},
        {R"({"patches": null, "rm": null})", {}, {}},
        {R"({"patches": {}, "rm": {}})", {}, {}},
        {R"({"patches": [)" + patch("cuda", "a") + ", " + patch("opencl", "b") +
             R"(], "rm": [{"gpu": "cuda", "path": "/opt/old"}, {"gpu": "x", "path": "rel/p"}]})",
         {patch_fields("cuda", "a"), patch_fields("opencl", "b")},
         {{"cuda", "/opt/old"}, {"x", "rel/p"}}},
        // Object members come in byte order of their names; the names are not used.
        {R"({"patches": {"b": )" + patch("cuda", "second") + R"(, "B": )" + patch("any", "first") +
             R"(, "c": )" + patch("opencl", "third") +
             R"(}, "rm": {"z": {"gpu": "g", "path": "/z"}, "a": {"gpu": "g", "path": "/a"}}})",
         {patch_fields("any", "first"), patch_fields("cuda", "second"),
          patch_fields("opencl", "third")},
         {{"g", "/a"}, {"g", "/z"}}},
        // Two identical elements give two entries; other keys change nothing.
        {R"({"rm": [{"gpu": "cuda", "path": "/p", "extra": null},
                    {"path": "/p", "gpu": "cuda", "Path": 1}]})",
         {},
         {{"cuda", "/p"}, {"cuda", "/p"}}},
        // Texts are kept exactly: blanks, dot-dot, escapes.
        {R"({"rm": [{"gpu": " ", "path": "../x/ y"}, {"gpu": "CUDA", "path": "\u00e9\n"}]})",
         {},
         {{" ", "../x/ y"}, {"CUDA", "\xc3\xa9\n"}}},
    };
    // Every case starts from an empty record through read_lists and must end with nothing thrown
    // and nothing on standard error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Outcome outcome = read_lists(c.text);
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.thrown, "");
        EXPECT_EQ(outcome.patches, c.patches);
        EXPECT_EQ(outcome.rms, c.rms);
    }
}

// The first incomplete entry is reported once and ends the reading: entries
// before it stay, nothing after it is read (not even a wrongly typed element),
// and an incomplete patch entry leaves the removal list unread.
TEST(EntryLists, IncompleteEntryEndsTheReading) {
    // The trailing 7 would be a type error if it were read. The third case uses this list and
    // expects nothing thrown, which shows the removal list is never reached after a bad patch.
    const std::string rm_list = R"("rm": [{"gpu": "cuda", "path": "/r"}, 7])";
    const struct {
        std::string text;
        std::string err;
        std::vector<Fields> patches;
        std::vector<Fields> rms;
    } cases[] = {
        {R"({"patches": [)" + patch("cuda", "1") + ", " + patch("cuda", "2") +
             R"(, {"fromFile": "f", "patchFile": "p", "relativeDestinationPath": "d"}, )" +
             patch("cuda", "4") + R"(, null], "rm": [{"gpu": "cuda", "path": "/r"}]})",
         invalid_patch,
         {patch_fields("cuda", "1"), patch_fields("cuda", "2")},
         {}},
        {R"({"rm": [{"gpu": "a", "path": "/1"}, {"gpu": "a", "path": ""}, {"gpu": "a",
             "path": "/3"}]})",
         invalid_rm,
         {},
         {{"a", "/1"}}},
        {R"({"patches": [{"gpu": "", "fromFile": "f", "patchFile": "p",
             "relativeDestinationPath": "d"}], )" +
             rm_list + "}",
         invalid_patch,
         {},
         {}},
        {R"({"patches": [{"gpu": "g", "patchFile": "p", "relativeDestinationPath": "d"}]})",
         invalid_patch,
         {},
         {}},
        {R"({"patches": [{"gpu": "g", "fromFile": "f", "relativeDestinationPath": "d"}]})",
         invalid_patch,
         {},
         {}},
        {R"({"patches": [{"gpu": "g", "fromFile": "f", "patchFile": "p"}]})",
         invalid_patch,
         {},
         {}},
        {R"({"patches": [{"gpu": "g", "FromFile": "f", "patchFile": "p",
             "relativeDestinationPath": "d"}]})",
         invalid_patch,
         {},
         {}},
        {R"({"patches": [{}], "rm": [{}]})", invalid_patch, {}, {}},
        {R"({"rm": [{"path": "/r"}, 1]})", invalid_rm, {}, {}},
        {R"({"rm": [{"gpu": "cuda", "path": "/r"}, {"gpu": "cuda"}, {"gpu": null}]})",
         invalid_rm,
         {},
         {{"cuda", "/r"}}},
    };
    // No case throws, so an incomplete entry ends the reading with a message rather than an
    // exception, even when a null or a number follows it in the same list.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Outcome outcome = read_lists(c.text);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(outcome.thrown, "");
        EXPECT_EQ(outcome.patches, c.patches);
        EXPECT_EQ(outcome.rms, c.rms);
    }
}

// A list, element or field of the wrong JSON type is the library's type error,
// raised while reading, before any test for empty fields.
TEST(EntryLists, WrongTypesThrow) {
    const struct {
        std::string text;
        std::string thrown;
        std::string err;
    } cases[] = {
        {R"({"patches": "x"})", type_error(306, "cannot use value() with string"), ""},
        {R"({"patches": 3})", type_error(306, "cannot use value() with number"), ""},
        {R"({"rm": true})", type_error(306, "cannot use value() with boolean"), ""},
        {R"({"patches": [null]})", type_error(306, "cannot use value() with null"), ""},
        {R"({"patches": [[]]})", type_error(306, "cannot use value() with array"), ""},
        {R"({"rm": ["/path"]})", type_error(306, "cannot use value() with string"), ""},
        {R"({"rm": {"a": {"gpu": "g", "path": "/a"}, "b": 1}})",
         type_error(306, "cannot use value() with number"), ""},
        {R"({"patches": [{"gpu": null}]})", type_error(302, "type must be string, but is null"),
         ""},
        {R"({"patches": [{"gpu": "g", "fromFile": null}]})",
         type_error(302, "type must be string, but is null"), ""},
        // No "gpu" (which would make it invalid) and a number under "patchFile".
        {R"({"patches": [{"fromFile": "f", "patchFile": 5}]})",
         type_error(302, "type must be string, but is number"), ""},
        {R"({"patches": [{"gpu": "g", "fromFile": "f", "patchFile": "p",
             "relativeDestinationPath": {}}]})",
         type_error(302, "type must be string, but is object"), ""},
        {R"({"rm": [{"gpu": 1, "path": "/p"}]})",
         type_error(302, "type must be string, but is number"), ""},
        {R"({"rm": [{"gpu": "", "path": []}]})",
         type_error(302, "type must be string, but is array"), ""},
        // The removal list is read only after every patch element was good.
        {R"({"patches": [{"gpu": "g"}], "rm": 1})", "", invalid_patch},
    };
    // A type error leaves standard error empty. The last case shows the opposite: an incomplete
    // patch stops the reading before the wrongly typed "rm" value is met.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Outcome outcome = read_lists(c.text);
        EXPECT_EQ(outcome.thrown, c.thrown);
        EXPECT_EQ(outcome.err, c.err);
    }
}

// A missing key gives an empty selector, and key matching is case-sensitive. A null document or a
// non-string "gpu" value is a type_error.
TEST(JsonGpuField, ReadsTheSelectorOfAnyElement) {
    EXPECT_EQ(json_gpu_field(nlohmann::json::parse(R"({"gpu": "opencl"})")), "opencl");
    EXPECT_EQ(json_gpu_field(nlohmann::json::parse(R"({"GPU": "opencl"})")), "");
    EXPECT_EQ(json_gpu_field(nlohmann::json::object()), "");
    EXPECT_THROW(json_gpu_field(nlohmann::json()), nlohmann::json::type_error);
    EXPECT_THROW(json_gpu_field(nlohmann::json::parse(R"({"gpu": false})")),
                 nlohmann::json::type_error);
}

// Only the exact texts "cuda" and "opencl" tie an entry to one option. Any other selector applies
// with either option set, and even with neither, whether it differs by case, blanks, a line end or
// length.
TEST(EntryApplies, MatchesTheWholeSelectorExactly) {
    const struct {
        const char* gpu;
        bool neither, cuda, opencl;
    } cases[] = {
        {"cuda", false, true, false}, {"opencl", false, false, true}, {"CUDA", true, true, true},
        {"Cuda", true, true, true},   {"OpenCL", true, true, true},   {"cuda ", true, true, true},
        {" cuda", true, true, true},  {"opencl\n", true, true, true}, {"cud", true, true, true},
        {"   ", true, true, true},    {"all", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gpu);
        // Both options are cleared before the three calls and again after them, so the calls see
        // neither option, only cuda, then only opencl.
        opt_cuda = opt_opencl = false;
        EXPECT_EQ(entry_applies(c.gpu), c.neither);
        opt_cuda = true;
        EXPECT_EQ(entry_applies(c.gpu), c.cuda);
        opt_cuda = false;
        opt_opencl = true;
        EXPECT_EQ(entry_applies(c.gpu), c.opencl);
        opt_opencl = false;
    }
}

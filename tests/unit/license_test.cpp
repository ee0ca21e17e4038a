#include "installer/license.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

TEST(LicenseLines, LineFeedsAloneEndLines) {
    const struct {
        std::string text;
        dialogs::LineList lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"\n", {""}},
        {"\n\n", {"", ""}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"a\n\nb\n\n", {"a", "", "b", ""}},
        {"one\r\ntwo\r\n", {"one\r", "two\r"}},
        {"no final\rline feed", {"no final\rline feed"}},
        {"\ttab \xc3\xa9\n\x01\x7f\xff", {"\ttab \xc3\xa9", "\x01\x7f\xff"}},
        {"nul\0inside\n"s, {"nul\0inside"s}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(license_lines(c.text), c.lines) << testing::PrintToString(c.text);
    }
}

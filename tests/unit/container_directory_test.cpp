// The pieces of the container step that run on their own: the user-name
// character rule, the command capture with its trimming and status, the
// identifier lookup and the choice of the real user.
#include "installer/container_directory.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

// All 256 byte values are tried, so bytes above 127 are covered as well as the punctuation next to
// the allowed ranges. Those bytes are negative when char is signed.
TEST(IsInvalidUserChar, OnlyAsciiLettersDigitsUnderscoreAndHyphenPass) {
    for (int byte = 0; byte < 256; ++byte) {
        const bool valid = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || byte == '_' || byte == '-';
        EXPECT_EQ(is_invalid_user_char(static_cast<char>(byte)), !valid) << byte;
    }
}

// Only trailing carriage returns and line feeds are cut. Line ends inside the output stay, so
// "a\r\nb\n\r\n" gives "a\r\nb". Standard error is not captured, so "echo err >&2" adds nothing.
TEST(RunCommandCapture, ReturnsOutputWithoutTrailingLineEnds) {
    const std::string long_line(300, 'x');
    const struct {
        const char* command;
        std::string expected;
    } cases[] = {
        {"printf '1000\\r\\n\\n'", "1000"},
        {"printf '1000'", "1000"},
        {"printf 'a\\r\\nb\\n\\r\\n'", "a\r\nb"},
        {"printf '\\n\\r\\n'", ""},
        {"true", ""},
        {"printf '%0300d\\n' 0 | tr 0 x", long_line},
        {"printf 'one\\ntwo\\n'", "one\ntwo"},
        {"echo out; echo err >&2", "out"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_command_capture(c.command), std::optional<std::string>(c.expected))
            << c.command;
    }
}

// A command that prints "1000" and then exits with status 3 still gives nothing, so output counts
// only with a zero status. A kill by signal and a program that cannot be found also give nothing.
TEST(RunCommandCapture, FailedCommandGivesNothing) {
    for (const char* command :
         {"printf 1000; exit 3", "exit 1", "kill -9 $$", "/nonexistent/command"}) {
        EXPECT_EQ(run_command_capture(command), std::nullopt) << command;
    }
}

// 4294967295 is the largest 32-bit unsigned value, and it and everything above are refused rather
// than cut down to fit. Leading zeros are accepted, but a sign, a blank, a line end or trailing
// letters are not.
TEST(ParseUserId, AcceptsOnlyDecimalDigitsBelowTheNoIdValue) {
    const struct {
        const char* text;
        std::optional<std::uint32_t> expected;
    } cases[] = {
        {"1000", 1000},
        {"0", 0},
        {"0001000", 1000},
        {"4294967294", 4294967294u},
        {"4294967295", std::nullopt},  // chown's "leave unchanged"
        {"4294967296", std::nullopt},  // would wrap to root
        {"4294967297", std::nullopt},
        {" 42", std::nullopt},
        {"42\n", std::nullopt},
        {"1000abc", std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"-1", std::nullopt},
        {"+5", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_user_id(c.text), c.expected) << '"' << c.text << '"';
    }
}

// The expected identifiers come straight from getpwnam, so the test holds wherever these three
// accounts exist. A missing account fails the assertion rather than skipping.
TEST(LookupUserIds, ReportsWhatThePasswordDatabaseHolds) {
    for (const char* name : {"root", "daemon", "nobody"}) {
        const passwd* entry = getpwnam(name);
        ASSERT_NE(entry, nullptr) << name;
        const auto ids = lookup_user_ids(name);
        ASSERT_TRUE(ids.has_value()) << name;
        EXPECT_EQ(ids->first, entry->pw_uid) << name;
        EXPECT_EQ(ids->second, entry->pw_gid) << name;
    }
}

TEST(LookupUserIds, UnknownUserGivesNothing) {
    EXPECT_EQ(lookup_user_ids("no-such-user-xq7"), std::nullopt);
}

// If any of these names reached a shell, the semicolon or the command substitution would run touch
// and create the marker, and the final check rules that out. A name with a blank and the empty
// name must also give nothing.
TEST(LookupUserIds, NameWithShellCharactersNeverReachesTheShell) {
    const std::filesystem::path marker =
        std::filesystem::temp_directory_path() / ("lookup_marker_" + std::to_string(getpid()));
    std::filesystem::remove(marker);
    for (const std::string& name :
         {"root;touch " + marker.string(), "root$(touch " + marker.string() + ")",
          std::string("root touch"), std::string()}) {
        EXPECT_EQ(lookup_user_ids(name), std::nullopt) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// SUDO_USER for the length of one test; the login name plays no part when a
// valid SUDO_USER is set.
class FindRealUser : public ::testing::Test {
   protected:
    // Unsetting here keeps one test's SUDO_USER out of the next test run in the same process.
    void TearDown() override { unsetenv("SUDO_USER"); }
};

// A one-letter name and a name that starts with a hyphen both pass the character rule, so each
// comes back unchanged.
TEST_F(FindRealUser, ValidSudoUserIsTheName) {
    for (const char* name : {"daemon", "x", "Some_User-2", "-u"}) {
        setenv("SUDO_USER", name, 1);
        EXPECT_EQ(find_real_user(), std::optional<std::string>(name)) << name;
    }
}

// root gives no user, and unlike an invalid name it prints no warning.
TEST_F(FindRealUser, RootIsNoUser) {
    setenv("SUDO_USER", "root", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(find_real_user(), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The first call, made before SUDO_USER is set, shows whether a login name would answer anyway.
// Only when it gives nothing can a nullopt below be credited to the rejected name.
TEST_F(FindRealUser, InvalidSudoUserIsReportedAndIgnored) {
    // With no valid login name (as under a test runner) nothing is left.
    if (find_real_user()) GTEST_SKIP() << "this process has a login name";
    // The dot is outside the allowed characters, so this name is rejected and the warning below
    // names it.
    setenv("SUDO_USER", "john.doe", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(find_real_user(), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: SUDO_USER environment variable contains invalid characters: john.doe\n");
}

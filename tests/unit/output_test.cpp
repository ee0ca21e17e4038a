/*
 * Checks the output helpers. quoted wraps a path in double quotes and escapes only quotes and
 * backslashes. The writers to standard output and standard error keep their relative order, even
 * when standard output is fully buffered.
 */
#include "installer/output.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "tests/unit/capture.hpp"

TEST(Quoted, EscapesQuotesAndBackslashesOnly) {
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"", R"("")"},
        {"/opt/plugins/Tool.bundle", R"("/opt/plugins/Tool.bundle")"},
        {R"(a"b)", R"("a\"b")"},
        {R"(a\b)", R"("a\\b")"},
        {R"(\"\")", R"("\\\"\\\"")"},
        {"dir with spaces/\xc3\xa9\t", "\"dir with spaces/\xc3\xa9\t\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quoted(c.path), c.expected) << c.path;
    }
}

// Both streams into one file, with standard output fully buffered as it is
// when it is not a terminal: every line must still stand in writing order.
TEST(Output, StreamsStayInWritingOrder) {
    // The buffer is static so it outlives the lambda that installs it. The fflush pushes out what
    // it still holds before setvbuf returns standard output to line buffering.
    static char buffer[4096];
    const std::string written = capture_output({STDOUT_FILENO, STDERR_FILENO}, [] {
        std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
        out_progress("Extracting files");
        out_progress(".");
        err_line("Failed to read ZIP entry a: CRC error");
        out_line("Installing CUDA version to \"x\"");
        errno = ENOENT;
        err_errno("/tmp/missing");
        out_line("done");
        std::fflush(stdout);
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
    });
    // The progress dot joins "Extracting files" on one line, and the error line follows directly.
    // err_errno appends the strerror text for ENOENT after a colon.
    EXPECT_EQ(written,
              "Extracting files.Failed to read ZIP entry a: CRC error\n"
              "Installing CUDA version to \"x\"\n"
              "/tmp/missing: No such file or directory\n"
              "done\n");
}

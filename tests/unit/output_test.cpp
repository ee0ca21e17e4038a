#include "installer/output.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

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
    std::fflush(stdout);
    std::fflush(stderr);
    char path[] = "/tmp/output_test_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const int saved_out = dup(STDOUT_FILENO);
    const int saved_err = dup(STDERR_FILENO);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    static char buffer[4096];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);

    out_progress("Extracting files");
    out_progress(".");
    err_line("Failed to read ZIP entry a: CRC error");
    out_line("Installing CUDA version to \"x\"");
    errno = ENOENT;
    err_errno("/tmp/missing");
    out_line("done");

    std::fflush(stdout);
    dup2(saved_out, STDOUT_FILENO);
    dup2(saved_err, STDERR_FILENO);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    close(saved_out);
    close(saved_err);
    close(fd);

    std::ifstream file(path, std::ios::binary);
    std::stringstream contents;
    contents << file.rdbuf();
    unlink(path);
    EXPECT_EQ(contents.str(),
              "Extracting files.Failed to read ZIP entry a: CRC error\n"
              "Installing CUDA version to \"x\"\n"
              "/tmp/missing: No such file or directory\n"
              "done\n");
}

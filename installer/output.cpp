// Console output of the run: quoting, flushing order and the perror form.
#include "installer/output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

std::string quoted(const std::filesystem::path& path) {
    const std::string& text = path.native();
    std::string result;
    result.reserve(text.size() + 2);
    result += '"';
    for (char c : text) {
        if (c == '"' || c == '\\') {
            result += '\\';
        }
        result += c;
    }
    result += '"';
    return result;
}

void out_line(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void out_progress(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

namespace {

// Puts a whole error line on standard error in one write, so that another
// writer to the same terminal or file can never land inside it.
void write_error_line(std::string line) {
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

void err_line(std::string_view text) {
    std::fflush(stdout);
    write_error_line(std::string(text));
}

void err_errno(const std::string& text) {
    // Flushing may itself set errno; the report must name the failed call's.
    const int saved_errno = errno;
    std::fflush(stdout);
    write_error_line(text + ": " + std::strerror(saved_errno));
}

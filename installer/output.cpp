// Console output of the run: quoting, flushing order and the perror form.
#include "installer/output.hpp"

#include <cerrno>
#include <cstdio>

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

void err_line(std::string_view text) {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void err_errno(const std::string& text) {
    // Flushing may itself set errno; the report must name the failed call's.
    const int saved_errno = errno;
    std::fflush(stdout);
    errno = saved_errno;
    std::perror(text.c_str());
    std::fflush(stderr);
}

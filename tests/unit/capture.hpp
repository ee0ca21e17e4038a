// Captures what a piece of the installer writes on the standard streams, for
// unit tests that check messages byte for byte.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

// Runs action with every descriptor of fds sent to one temporary file, and
// returns what landed there, in writing order.
inline std::string capture_output(std::initializer_list<int> fds,
                                  const std::function<void()>& action) {
    std::fflush(stdout);
    std::fflush(stderr);
    char path[] = "/tmp/capture_XXXXXX";
    const int file_fd = mkstemp(path);
    std::vector<int> saved;
    for (int fd : fds) {
        saved.push_back(dup(fd));
        dup2(file_fd, fd);
    }
    action();
    std::fflush(stdout);
    std::fflush(stderr);
    auto saved_fd = saved.begin();
    for (int fd : fds) {
        dup2(*saved_fd, fd);
        close(*saved_fd++);
    }
    close(file_fd);
    std::ifstream file(path, std::ios::binary);
    std::stringstream contents;
    contents << file.rdbuf();
    unlink(path);
    return contents.str();
}

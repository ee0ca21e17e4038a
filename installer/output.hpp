// The run's console output. Every message of the installer's own goes through
// here so that the two streams stand in writing order on a shared terminal:
// standard output is flushed at each line end, after each piece of progress,
// and before anything is written to standard error.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// A path as the messages show it: in double quotes, with every double quote
// and backslash inside escaped by a backslash.
std::string quoted(const std::filesystem::path& path);

// Writes text and a line feed to standard output, then flushes it.
void out_line(std::string_view text);

// Writes progress without a line end (a phase title, a dot), then flushes.
void out_progress(std::string_view text);

// Writes text and a line feed to standard error as one write, after flushing
// standard output.
void err_line(std::string_view text);

// Reports the failed C-library call in the form of perror: text, ": ", the
// text of the current errno and a line feed, on standard error as one write.
void err_errno(const std::string& text);

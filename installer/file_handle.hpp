// Scoped ownership of C stdio streams.
#pragma once

#include <cstdio>
#include <memory>

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// An open stdio stream that is closed when its owner goes away; reset() closes
// it earlier, release() hands it to a library that closes it itself or to an
// fclose whose result is checked.
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

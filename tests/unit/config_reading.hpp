// Reads a configuration text as the run does, for unit tests that check what
// it fills in installer_config, what it reports and what it lets through.
#pragma once

#include <unistd.h>

#include <exception>
#include <string>

#include "installer/config.hpp"
#include "tests/unit/capture.hpp"

struct ConfigReading {
    std::string err;     // everything written on standard error
    std::string thrown;  // what() of the exception that escaped, if any
};

// Reads text into installer_config as it stands, capturing standard error.
inline ConfigReading read_config_capturing(const std::string& text) {
    ConfigReading reading;
    reading.err = capture_output({STDERR_FILENO}, [&] {
        try {
            read_installer_config(text);
        } catch (const std::exception& error) {
            reading.thrown = error.what();
        }
    });
    return reading;
}

// The library's what() text of its type error number.
inline std::string type_error(int number, const std::string& text) {
    return "[json.exception.type_error." + std::to_string(number) + "] " + text;
}

// Reading the configuration document of payload 1 into the installer
// configuration.
#pragma once

#include <string>

// Fills installer_config from config_text. An unparsable text is reported on
// standard error and leaves installer_config as it was (empty, in a run); a
// document of the wrong shape throws the JSON library's type error.
void read_installer_config(const std::string& config_text);

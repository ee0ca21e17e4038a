// Reading the configuration document of payload 1 into the installer
// configuration. The parser is strict (no comments, nothing but white space
// after the document) and each key is read with nlohmann::json::value, so a
// key present with null or another wrong type is the library's type error,
// which this step leaves to the run. Only an unparsable text is handled here.
#include "installer/config.hpp"

#include <nlohmann/json.hpp>

#include "installer/entry_lists.hpp"
#include "installer/output.hpp"
#include "installer/run_state.hpp"

void read_installer_config(const std::string& config_text) {
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(config_text, /*cb=*/nullptr, /*allow_exceptions=*/true,
                                         /*ignore_comments=*/false);
    } catch (const nlohmann::json::parse_error& error) {
        err_line(std::string("Invalid JSON: ") + error.what());
        return;
    }

    // The fixed reading order decides which of several wrongly typed keys is
    // reported, and "title" first means a non-object changes no field.
    InstallerConfig& config = installer_config;
    config.title = document.value("title", std::string());
    config.install_path = document.value("install_path", std::string());
    config.container_path = document.value("create_halvorine_container_path", std::string());
    config.copy_desktop_files = document.value("should_copy_desktop_files", false);
    config.license = document.value("license", std::string());
    config.cuda_dirname = document.value("cuda_dirname", std::string());
    config.cuda_available = !config.cuda_dirname.empty();
    config.opencl_dirname = document.value("opencl_dirname", std::string());
    config.opencl_available = !config.opencl_dirname.empty();

    read_entry_lists(document);
}

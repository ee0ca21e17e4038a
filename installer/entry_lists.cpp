// The "patches" and "rm" lists of the configuration. Every field of an entry
// is required: the first incomplete entry is reported and ends the reading of
// both lists, keeping what was accepted before it. An element or field of the
// wrong JSON type is the library's type error and ends the run.
#include "installer/entry_lists.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "installer/output.hpp"
#include "installer/run_state.hpp"

namespace {

// A missing key reads as empty text, which the caller then refuses.
std::string string_field(const nlohmann::json& element, const char* key) {
    return element.value(key, std::string());
}

// The value of a list key, or null (no elements) when the key is missing.
// Iterating a nlohmann::json gives what the lists accept: an array's elements
// in order, an object's member values in byte order of their names (its map is
// sorted), nothing for null, and a scalar as its own single element, which
// json_gpu_field then refuses with a type error.
const nlohmann::json& list_value(const nlohmann::json& document, const char* key) {
    static const nlohmann::json no_elements;
    const auto found = document.find(key);
    return found == document.end() ? no_elements : *found;
}

// False, after the report, at the first incomplete entry.
bool read_patch_entries(const nlohmann::json& document) {
    installer_config.patch_entries.clear();
    for (const nlohmann::json& element : list_value(document, "patches")) {
        // Every field is read, and may throw, before any is tested.
        PatchEntry entry;
        entry.gpu = json_gpu_field(element);
        entry.fromFile = string_field(element, "fromFile");
        entry.patchFile = string_field(element, "patchFile");
        entry.relativeDestinationPath = string_field(element, "relativeDestinationPath");
        if (entry.gpu.empty() || entry.fromFile.empty() || entry.patchFile.empty() ||
            entry.relativeDestinationPath.empty()) {
            err_line("Invalid patch entry: all fields are required");
            return false;
        }
        installer_config.patch_entries.push_back(std::move(entry));
    }
    return true;
}

void read_rm_entries(const nlohmann::json& document) {
    installer_config.rm_entries.clear();
    for (const nlohmann::json& element : list_value(document, "rm")) {
        RmEntry entry;
        entry.gpu = json_gpu_field(element);
        entry.path = string_field(element, "path");
        if (entry.gpu.empty() || entry.path.empty()) {
            err_line("Invalid rm entry: all fields are required");
            return;
        }
        installer_config.rm_entries.push_back(std::move(entry));
    }
}

}  // namespace

std::string json_gpu_field(const nlohmann::json& element) {
    return string_field(element, "gpu");
}

void read_entry_lists(const nlohmann::json& document) {
    if (read_patch_entries(document)) read_rm_entries(document);
}

bool entry_applies(const std::string& gpu) {
    if (gpu == "cuda") return opt_cuda;
    if (gpu == "opencl") return opt_opencl;
    return true;
}

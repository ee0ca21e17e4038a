// The "patches" and "rm" lists of the configuration, and the GPU selector
// that decides which of their entries apply to the build being installed.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

// The "gpu" text of one list element; empty when the key is missing.
std::string json_gpu_field(const nlohmann::json& element);

// Fills the patch list and then the removal list from the parsed document.
void read_entry_lists(const nlohmann::json& document);

// Whether an entry with this selector applies to the build chosen by
// opt_cuda and opt_opencl.
bool entry_applies(const std::string& gpu);

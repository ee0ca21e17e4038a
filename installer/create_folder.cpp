// Folder creation in the error-code form, so that a failure is reported in
// the run's own words instead of escaping as an exception.
#include "installer/create_folder.hpp"

#include <system_error>

#include "installer/output.hpp"

bool create_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        err_line("Failed to create " + quoted(folder) + ": " + error.message());
        return false;
    }
    return true;
}

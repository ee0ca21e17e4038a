// The build choice and the working directories: which GPU build this run
// installs, where it goes, and the temporary directory it is unpacked into
// first. Nothing is created here.
#include "installer/build_choice.hpp"

#include <filesystem>

#include "dialogs/select.hpp"
#include "installer/command_line.hpp"
#include "installer/output.hpp"
#include "installer/run_state.hpp"
#include "installer/temporary_directory.hpp"

namespace {

// Asks which build to install. False when the user leaves the installer.
bool choose_build_from_menu() {
    const dialogs::LineList body_lines = {
        "This installer contains both CUDA and OpenCL plugin versions.",
        "Please choose which one to install.",
        "",
        "Use the arrow keys or 'j'/'k' to navigate, and Enter to select.",
        "",
        "",
    };
    const dialogs::LineList choices = {
        "Install CUDA plugin version",
        "Install OpenCL plugin version",
        "Exit installer",
    };
    switch (dialogs::select(banner_lines(), body_lines, choices)) {
        case 0:
            opt_cuda = true;
            return true;
        case 1:
            opt_opencl = true;
            return true;
        default:
            return false;
    }
}

}  // namespace

bool choose_build() {
    const InstallerConfig& config = installer_config;
    if (opt_cuda) {
        if (!config.cuda_available) {
            err_line("CUDA version is not available in this installer");
            return false;
        }
        if (opt_opencl) {
            err_line(config.opencl_available
                         ? "Cannot install both CUDA and OpenCL versions at the same time"
                         : "OpenCL version is not available in this installer");
            return false;
        }
    } else if (opt_opencl && !config.opencl_available) {
        err_line("OpenCL version is not available in this installer");
        return false;
    }

    if (config.cuda_available && config.opencl_available) {
        return opt_cuda || opt_opencl || choose_build_from_menu();
    }
    // With a single build on offer the command line has nothing to choose;
    // with none, both flags end up false and dest_dir stays empty.
    opt_cuda = config.cuda_available;
    opt_opencl = config.opencl_available;
    return true;
}

bool name_working_directories() {
    const std::filesystem::path& install_path = installer_config.install_path;
    if (opt_cuda) dest_dir = install_path / installer_config.cuda_dirname;
    if (opt_opencl) dest_dir = install_path / installer_config.opencl_dirname;
    if (opt_cuda) out_line("Installing CUDA version to " + quoted(dest_dir));
    if (opt_opencl) out_line("Installing OpenCL version to " + quoted(dest_dir));

    // An extraction never replaces anything; an installation sets the
    // existing bundle aside when it commits.
    if (std::filesystem::exists(dest_dir) && opt_extract_to) {
        err_line("Another version is already installed in " + quoted(dest_dir));
        return false;
    }

    name_temporary_directory(install_path);
    if (opt_verbose) out_line("Extracting files to tmp location " + quoted(tmp_dir));
    return true;
}

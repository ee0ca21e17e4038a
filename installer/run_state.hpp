// The state that the steps of a run share. Each object exists once in the
// process; it is filled by the step that owns it and read by the steps after.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// One VCDIFF patch: builds relativeDestinationPath from fromFile and patchFile,
// all three relative to the temporary extraction directory.
struct PatchEntry {
    std::string gpu;
    std::filesystem::path fromFile;
    std::filesystem::path patchFile;
    std::filesystem::path relativeDestinationPath;
};

// One path removed after the bundle is in place, used exactly as configured.
struct RmEntry {
    std::string gpu;
    std::filesystem::path path;
};

// The configuration read from payload 1. The members are declared in the
// order in which the run constructs them before main starts.
struct InstallerConfig {
    std::string title;
    std::string cuda_dirname;
    std::string opencl_dirname;
    std::filesystem::path install_path;
    std::filesystem::path container_path;
    std::vector<RmEntry> rm_entries;
    std::string license;
    std::vector<PatchEntry> patch_entries;
    bool copy_desktop_files = false;
    bool cuda_available = false;
    bool opencl_available = false;
};

extern InstallerConfig installer_config;

// Run options: set by the command line, the build choice and the licence.
extern bool opt_cuda;
extern bool opt_opencl;
extern bool opt_accept_license;
extern bool opt_verbose;
extern bool opt_extract_to;
extern bool opt_dump_config;

// The temporary extraction directory and the installed bundle's path.
extern std::filesystem::path tmp_dir;
extern std::filesystem::path dest_dir;

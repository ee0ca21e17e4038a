// Definitions of the shared run state. They stay in this one file so that
// their construction order before main, and the reverse order of their
// destruction after the exit handler, is fixed.
#include "installer/run_state.hpp"

InstallerConfig installer_config;

bool opt_cuda = false;
bool opt_opencl = false;
bool opt_accept_license = false;
bool opt_verbose = false;
bool opt_extract_to = false;
bool opt_dump_config = false;

std::filesystem::path tmp_dir;
std::filesystem::path dest_dir;

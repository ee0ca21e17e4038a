// Settling the GPU build, and naming the destination and the temporary
// extraction directory.
#pragma once

// Settles opt_cuda and opt_opencl, through the build menu when both builds are
// offered and none was chosen. False ends the run with status 1.
bool choose_build();

// Sets dest_dir and tmp_dir and registers cleanup_tmp_dir; refuses an existing
// destination under --extract-to. False ends the run with status 1.
bool name_working_directories();

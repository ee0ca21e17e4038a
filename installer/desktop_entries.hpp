// Copying the bundle's desktop entries into the system's applications
// directory.
#pragma once

// Copies the top-level ".desktop" files of dest_dir when the configuration
// asks for it. False ends the run with status 1.
bool install_desktop_entries();

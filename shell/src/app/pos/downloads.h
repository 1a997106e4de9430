#pragma once

// Files the POS app downloads (a Z-report, a CSV export): saved in the user's downloads
// folder under the suggested name made safe, never over a file already there, and the
// operator is told in the window when the file is saved or the download failed.

namespace varnelo::app {

class ShellApplication;

// Takes every download request of the application's web profile from now on.
void serve_downloads(ShellApplication& app);

}  // namespace varnelo::app

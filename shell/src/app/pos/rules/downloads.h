#pragma once

// Files the POS app downloads (a Z-report, a CSV export): saved in the user's downloads
// folder under the suggested name made safe, never over a file already there, and the
// operator is told in the window when the file is saved or the download failed.

#include <QtGlobal>

namespace varnelo::app {

class ShellApplication;

// A page that downloads without end fills the till's disk: within any minute at most this many
// downloads start, and together they bring at most this many bytes. Beyond either, a download
// is refused (or stopped) and the operator told.
inline constexpr int MAX_DOWNLOADS_PER_MINUTE = 20;
inline constexpr qint64 MAX_DOWNLOAD_BYTES_PER_MINUTE = qint64(100) * 1024 * 1024;

// Takes every download request of the application's web profile from now on. Only the POS
// app's documents download: the page's top document and the downloaded address (a blob's
// creator) must be of the POS origin.
void serve_downloads(ShellApplication& app);

}  // namespace varnelo::app

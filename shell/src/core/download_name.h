#pragma once

// Names for files the POS app downloads. The suggested name comes from the server (a
// Content-Disposition header) or the page (a.download), so it is untrusted: it must stay one
// plain file name inside the downloads folder, valid on Windows as on Linux, and must never
// replace a file that is already there.

#include <functional>
#include <string>
#include <string_view>

namespace varnelo::core {

inline constexpr const char* FALLBACK_DOWNLOAD_NAME = "download";
// In UTF-8 bytes; most file systems allow 255 per name, and " (99)" must still fit.
inline constexpr std::size_t MAX_DOWNLOAD_NAME_BYTES = 200;

// Added to a name that would run or install something when double-clicked.
inline constexpr const char* HARMLESS_EXTENSION = ".txt";

// Path separators, control and reserved characters become '_'; bidirectional controls (which
// make "invoice\u202Efdp.exe" read as "invoiceexe.pdf") are dropped; leading dots and spaces
// and trailing dots and spaces go; Windows device names get a '_' in front; overlong names are
// cut (keeping the extension) at a character boundary; invalid UTF-8 is replaced; a name
// whose extension runs or installs something (.exe, .desktop, .sh, .lnk, .js, ...) gets
// HARMLESS_EXTENSION added. Never empty.
std::string sanitize_download_name(std::string_view suggested);

// Whether a file with this name would be run or installed when double-clicked, on Linux or
// Windows (the extension, in any case).
bool runs_when_opened(std::string_view name);

// `name` itself when `taken(name)` is false, otherwise "stem (1).ext", "stem (2).ext" and so on
// up to a large bound, then a name with the stem only; `taken` is asked for each candidate.
std::string unique_download_name(const std::string& name,
                                 const std::function<bool(const std::string&)>& taken);

}  // namespace varnelo::core

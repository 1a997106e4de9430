#pragma once

// Who the application is. These names appear in the configuration path, the window titles,
// the Windows version record and the package metadata.

namespace varnelo::core {

inline constexpr const char* PRODUCT_NAME = "Varnelo";
inline constexpr const char* PRODUCT_VERSION = "1.0.0";
inline constexpr const char* PUBLISHER = "Tessivar Distribution";
inline constexpr const char* DESCRIPTION = "Varnelo desktop shell";
// The reverse-domain identifier; it is also the last component of the configuration folder.
inline constexpr const char* IDENTIFIER = "com.tessivar.varnelo";

}  // namespace varnelo::core

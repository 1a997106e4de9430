#pragma once

namespace varnelo::platform {

// Whether the web engine will tell pages that the system prefers a dark colour scheme
// (`prefers-color-scheme: dark`), answered before any page exists so that a window can wear the
// page's colours from its first frame.
bool engine_prefers_dark_scheme();

namespace detail {
// Per OS: whether the desktop prefers a dark scheme.
bool system_prefers_dark_scheme();
}  // namespace detail

}  // namespace varnelo::platform

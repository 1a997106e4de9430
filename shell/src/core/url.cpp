// The basic URL parser (no base URL, no state override) and the URL serialiser.
//
// The state machine is written as the Standard describes it, pointer arithmetic included, so
// that each branch can be checked against the text; the byte-level shortcuts are explained in
// url_internal.h.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/url.h"
#include "core/url_internal.h"

namespace varnelo::core {
namespace url_detail {

// Replaces malformed UTF-8 with U+FFFD. Well-formed input comes back as the same view without a
// copy; otherwise the result points into `storage`, which the caller must keep alive and
// unchanged.
std::string_view repair_utf8(std::string_view input, std::string& storage) {
    const std::size_t n = input.size();
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(input[i]); };
    // The length of the well-formed sequence starting at `i`, or how many bytes belong to the
    // maximal ill-formed subpart there (negated).
    auto sequence = [&](std::size_t i) -> std::ptrdiff_t {
        const unsigned char lead = byte(i);
        if (lead < 0x80) {
            return 1;
        }
        std::ptrdiff_t needed;
        unsigned char lower = 0x80;
        unsigned char upper = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            lower = lead == 0xE0 ? 0xA0 : 0x80;
            upper = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            lower = lead == 0xF0 ? 0x90 : 0x80;
            upper = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return -1;
        }
        std::size_t j = i + 1;
        for (std::ptrdiff_t k = 0; k < needed; ++k, ++j) {
            if (j >= n || byte(j) < lower || byte(j) > upper) {
                // The byte at j broke the sequence but is not part of it, so it will be read again
                // as a possible start. E2 82 41 gives -2: one replacement for the first two bytes,
                // then "A" is kept.
                return -static_cast<std::ptrdiff_t>(j - i);
            }
            // A narrowed range applies to the second byte alone; later bytes may be 80 to BF.
            lower = 0x80;
            upper = 0xBF;
        }
        return needed + 1;
    };

    std::size_t i = 0;
    while (i < n) {
        const std::ptrdiff_t length = sequence(i);
        if (length < 0) {
            break;
        }
        i += static_cast<std::size_t>(length);
    }
    if (i == n) {
        return input;
    }
    storage.assign(input.substr(0, i));
    while (i < n) {
        const std::ptrdiff_t length = sequence(i);
        if (length > 0) {
            storage.append(input.substr(i, static_cast<std::size_t>(length)));
            i += static_cast<std::size_t>(length);
        } else {
            storage.append("\xEF\xBF\xBD");
            i += static_cast<std::size_t>(-length);
        }
    }
    return storage;
}

namespace {

// Outside 0 to 255, so no input byte can be mistaken for it once it has been cast to unsigned
// char.
constexpr int eof = -1;

bool is_c0_control_or_space(char ch) {
    // The cast keeps bytes from 0x80 upwards, negative where char is signed, from counting as
    // controls.
    return static_cast<unsigned char>(ch) <= 0x20;
}

bool is_tab_or_newline(char ch) {
    return ch == '\t' || ch == '\n' || ch == '\r';
}

bool is_windows_drive_letter(std::string_view text) {
    return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
    return is_windows_drive_letter(text) && text[1] == ':';
}

// `lower` must already be in lower case; only `text` is folded.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (ascii_lower(text[i]) != lower[i]) {
            return false;
        }
    }
    return true;
}

bool is_single_dot(std::string_view segment) {
    return segment == "." || equals_ignoring_case(segment, "%2e");
}

bool is_double_dot(std::string_view segment) {
    return segment == ".." || equals_ignoring_case(segment, ".%2e") ||
           equals_ignoring_case(segment, "%2e.") || equals_ignoring_case(segment, "%2e%2e");
}

// Also serves as the test for special schemes other than "file", which has no default port and is
// added by is_special_scheme.
std::optional<std::uint16_t> special_default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "ftp") {
        return 21;
    }
    return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
    return scheme == "file" || special_default_port(scheme).has_value();
}

// The states of run_parser. A character that belongs to the next part of the URL is handed on by
// changing the state and stepping the pointer back.
enum class State {
    scheme_start,
    scheme,
    special_authority_slashes,
    special_authority_ignore_slashes,
    path_or_authority,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

void shorten_path(Url& url) {
    auto& path = url.path_segments;
    if (url.scheme == "file" && path.size() == 1 &&
        is_normalized_windows_drive_letter(path.front())) {
        return;
    }
    if (!path.empty()) {
        path.pop_back();
    }
}

// Expects input that parse_url has already repaired and trimmed. The loop raises the pointer after
// each round, so `--pointer` makes the next state see the same character again, and `++pointer`
// skips one. `buffer` passes from state to state empty, except for the first letter of the scheme
// and a drive letter that file_host hands to path.
std::optional<Url> run_parser(std::string_view input) {
    Url url;
    State state = State::scheme_start;
    std::string buffer;
    bool special = false;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    const auto length = static_cast<std::ptrdiff_t>(input.size());

    for (std::ptrdiff_t pointer = 0;; ++pointer) {
        const int c = pointer < length ? static_cast<unsigned char>(input[pointer]) : eof;
        auto remaining_starts_with = [&](char ch) {
            return pointer + 1 < length && input[pointer + 1] == ch;
        };
        const bool ends_segment =
            c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\');

        switch (state) {
            case State::scheme_start:
                // Without a base URL, anything but a scheme here leads to failure.
                if (!is_ascii_alpha(c)) {
                    return std::nullopt;
                }
                buffer.push_back(ascii_lower(static_cast<char>(c)));
                state = State::scheme;
                break;

            case State::scheme:
                if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer.push_back(ascii_lower(static_cast<char>(c)));
                } else if (c == ':') {
                    url.scheme = std::move(buffer);
                    buffer.clear();
                    special = is_special_scheme(url.scheme);
                    if (url.scheme == "file") {
                        state = State::file;
                    } else if (special) {
                        state = State::special_authority_slashes;
                    } else if (remaining_starts_with('/')) {
                        state = State::path_or_authority;
                        ++pointer;
                    } else {
                        url.opaque_path = true;
                        state = State::opaque_path;
                    }
                } else {
                    return std::nullopt;
                }
                break;

            case State::special_authority_slashes:
                // Two slashes are the expected form, yet "http:h" and "http:/h" lead to the same
                // host, because the next state skips whatever slashes there are.
                if (c == '/' && remaining_starts_with('/')) {
                    ++pointer;
                } else {
                    --pointer;
                }
                state = State::special_authority_ignore_slashes;
                break;

            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state = State::authority;
                    --pointer;
                }
                break;

            case State::path_or_authority:
                if (c == '/') {
                    state = State::authority;
                } else {
                    state = State::path;
                    --pointer;
                }
                break;

            case State::authority:
                // Text before an '@' is credentials, and the last '@' ends them: in "a@b@h" the
                // second one puts "%40" before "b", giving the user name "a%40b" and the host "h".
                if (c == '@') {
                    if (at_sign_seen) {
                        buffer.insert(0, "%40");
                    }
                    at_sign_seen = true;
                    for (char ch : buffer) {
                        // The first colon separates name from password; later ones belong to the
                        // password. The flag outlives this loop, so text before a further '@' goes
                        // on in the same field.
                        if (ch == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? url.password : url.username,
                                       static_cast<unsigned char>(ch), userinfo_set);
                    }
                    buffer.clear();
                } else if (ends_segment) {
                    if (at_sign_seen && buffer.empty()) {
                        return std::nullopt;
                    }
                    pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::host;
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::host:
                // Colons inside brackets are part of an IPv6 address, as in "[::1]:80", where only
                // the last one starts the port.
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) {
                        return std::nullopt;
                    }
                    auto host = parse_host(buffer, !special);
                    if (!host) {
                        return std::nullopt;
                    }
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::port;
                } else if (ends_segment) {
                    --pointer;
                    if (special && buffer.empty()) {
                        return std::nullopt;
                    }
                    auto host = parse_host(buffer, !special);
                    if (!host) {
                        return std::nullopt;
                    }
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::path_start;
                } else {
                    if (c == '[') {
                        inside_brackets = true;
                    } else if (c == ']') {
                        inside_brackets = false;
                    }
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::port:
                if (is_ascii_digit(c)) {
                    buffer.push_back(static_cast<char>(c));
                } else if (ends_segment) {
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (char digit : buffer) {
                            port = port * 10 + static_cast<std::uint32_t>(digit - '0');
                            // Checked after each digit, so the value before a step is at most
                            // 65535 and the step cannot overflow 32 bits however long the digits
                            // run. Leading zeros change nothing: "0080" is 80.
                            if (port > 65535) {
                                return std::nullopt;
                            }
                        }
                        if (special_default_port(url.scheme) == port) {
                            url.port.reset();
                        } else {
                            url.port = static_cast<std::uint16_t>(port);
                        }
                        buffer.clear();
                    }
                    state = State::path_start;
                    --pointer;
                } else {
                    return std::nullopt;
                }
                break;

            case State::file:
                url.host = std::string();
                if (c == '/' || c == '\\') {
                    state = State::file_slash;
                } else {
                    state = State::path;
                    --pointer;
                }
                break;

            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state = State::file_host;
                } else {
                    state = State::path;
                    --pointer;
                }
                break;

            case State::file_host:
                if (ends_segment) {
                    --pointer;
                    if (is_windows_drive_letter(buffer)) {
                        // "file://C:/" is a drive letter, not a host: the buffer becomes the
                        // first path segment.
                        state = State::path;
                    } else if (buffer.empty()) {
                        url.host = std::string();
                        state = State::path_start;
                    } else {
                        auto host = parse_host(buffer, false);
                        if (!host) {
                            return std::nullopt;
                        }
                        if (*host == "localhost") {
                            host->clear();
                        }
                        url.host = std::move(*host);
                        buffer.clear();
                        state = State::path_start;
                    }
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::path_start:
                if (special) {
                    state = State::path;
                    if (c != '/' && c != '\\') {
                        --pointer;
                    }
                } else if (c == '?') {
                    url.query.emplace();
                    state = State::query;
                } else if (c == '#') {
                    url.fragment.emplace();
                    state = State::fragment;
                } else if (c != eof) {
                    state = State::path;
                    if (c != '/') {
                        --pointer;
                    }
                }
                break;

            case State::path:
                if (ends_segment) {
                    const bool slash = c == '/' || (special && c == '\\');
                    // "/a/../b" becomes "/b". When ".." or "." ends the path, an empty segment
                    // keeps the final slash: "/a/.." becomes "/" and "/a/." becomes "/a/".
                    if (is_double_dot(buffer)) {
                        shorten_path(url);
                        if (!slash) {
                            url.path_segments.emplace_back();
                        }
                    } else if (is_single_dot(buffer)) {
                        if (!slash) {
                            url.path_segments.emplace_back();
                        }
                    } else {
                        if (url.scheme == "file" && url.path_segments.empty() &&
                            is_windows_drive_letter(buffer)) {
                            buffer[1] = ':';
                        }
                        url.path_segments.push_back(std::move(buffer));
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query.emplace();
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment.emplace();
                        state = State::fragment;
                    }
                } else {
                    append_encoded(buffer, static_cast<unsigned char>(c), path_set);
                }
                break;

            case State::opaque_path:
                if (c == '?') {
                    url.query.emplace();
                    state = State::query;
                } else if (c == '#') {
                    url.fragment.emplace();
                    state = State::fragment;
                } else if (c == ' ') {
                    // A space right before the query or fragment would become trailing
                    // once those are removed, and trailing spaces do not survive a re-parse.
                    if (remaining_starts_with('?') || remaining_starts_with('#')) {
                        url.path_opaque += "%20";
                    } else {
                        url.path_opaque.push_back(' ');
                    }
                } else if (c != eof) {
                    append_encoded(url.path_opaque, static_cast<unsigned char>(c), c0_control_set);
                }
                break;

            case State::query:
                if (c == '#') {
                    url.fragment.emplace();
                    state = State::fragment;
                } else if (c != eof) {
                    append_encoded(*url.query, static_cast<unsigned char>(c),
                                   special ? special_query_set : query_set);
                }
                break;

            case State::fragment:
                if (c != eof) {
                    append_encoded(*url.fragment, static_cast<unsigned char>(c), fragment_set);
                }
                break;
        }
        // Tested after the state has run, so eof passes through the machine like a character. A
        // state that steps back at eof leaves the pointer below `length`, and the next state gets
        // to see eof too.
        if (pointer >= length) {
            break;
        }
    }
    return url;
}

}  // namespace
}  // namespace url_detail

// Malformed UTF-8 is repaired rather than refused; failure comes from run_parser alone. The ends
// are trimmed before inner tabs and newlines are dropped. `input` may come to view either local
// buffer, so both must outlive the call to run_parser.
std::optional<Url> parse_url(std::string_view input) {
    using namespace url_detail;
    std::string repaired;
    input = repair_utf8(input, repaired);

    while (!input.empty() && is_c0_control_or_space(input.front())) {
        input.remove_prefix(1);
    }
    while (!input.empty() && is_c0_control_or_space(input.back())) {
        input.remove_suffix(1);
    }
    std::string cleaned;
    // Copies only when a tab or newline turns up, then starts again from the beginning. The break
    // is needed: the inner loop has removed them all, and going on could append to the string that
    // `input` now views.
    for (char ch : input) {
        if (is_tab_or_newline(ch)) {
            cleaned.reserve(input.size());
            for (char kept : input) {
                if (!is_tab_or_newline(kept)) {
                    cleaned.push_back(kept);
                }
            }
            input = cleaned;
            break;
        }
    }
    return run_parser(input);
}

bool Url::is_special() const {
    return url_detail::is_special_scheme(scheme);
}

std::optional<std::uint16_t> Url::default_port() const {
    return url_detail::special_default_port(scheme);
}

std::string Url::protocol() const {
    return scheme + ":";
}

std::string Url::hostname() const {
    return host.value_or(std::string());
}

std::string Url::port_string() const {
    return port ? std::to_string(*port) : std::string();
}

// The port appears only when it is not the scheme's default, since the parser drops a default one.
std::string Url::host_and_port() const {
    if (!host) {
        return std::string();
    }
    return port ? *host + ":" + std::to_string(*port) : *host;
}

// No segments give an empty string and one empty segment gives "/", so the two stay distinct.
std::string Url::pathname() const {
    if (opaque_path) {
        return path_opaque;
    }
    std::string out;
    for (const std::string& segment : path_segments) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

// A bare "?" counts as no query here, while href writes it out; hash treats a bare "#" the same
// way.
std::string Url::search() const {
    return query && !query->empty() ? "?" + *query : std::string();
}

std::string Url::hash() const {
    return fragment && !fragment->empty() ? "#" + *fragment : std::string();
}

// Rebuilds the URL from its parts. A host, query or fragment that is present but empty still
// writes its marker, so "foo:?" keeps its question mark.
std::string Url::href() const {
    std::string out = scheme;
    out.push_back(':');
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) {
                out.push_back(':');
                out += password;
            }
            out.push_back('@');
        }
        out += *host;
        if (port) {
            out.push_back(':');
            out += std::to_string(*port);
        }
    } else if (!opaque_path && path_segments.size() > 1 && path_segments.front().empty()) {
        // Without it, "//x" at the start of the path would read back as a host.
        out += "/.";
    }
    out += pathname();
    if (query) {
        out.push_back('?');
        out += *query;
    }
    if (fragment) {
        out.push_back('#');
        out += *fragment;
    }
    return out;
}

std::string Url::origin() const {
    if (scheme == "blob") {
        const auto inner = parse_url(pathname());
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) {
            return inner->origin();
        }
        return "null";
    }
    // Schemes without a default port and URLs without a host have no origin of their own; they
    // give the string "null".
    if (scheme == "file" || !url_detail::special_default_port(scheme) || !host) {
        return "null";
    }
    return scheme + "://" + host_and_port();
}

}  // namespace varnelo::core

// URL parse throughput over a mixed corpus: operator short forms, long paths and queries, IP
// literals, international names (through ICU) and non-http schemes. Each group is parsed for a
// fixed number of rounds, several times; the table shows the median run.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "core/url.h"

namespace {

struct Group {
    const char* name;
    std::vector<std::string> urls;
};

std::vector<Group> make_groups() {
    std::vector<Group> groups = {
        {"typed addresses",
         {"http://localhost:8000", "http://192.168.0.10:8000", "https://pos-server",
          "http://KASSE-01.filiale.local:8080/", "http://localhost:8000/pos",
          "  http://pos.local:8000/  ", "HTTP://POS.EXAMPLE.COM", "http://10.0.0.5"}},
        {"long paths, queries",
         {"https://pos.example.com/api/v1/orders/12345/items?expand=prices&sort=desc#top",
          "http://user:secret@shop.example.org:8443/a/b/../c/./d/e%20f/g?x=1&y=2&z=%C3%A4",
          "https://cdn.example.net/static/js/app.4f3c2b1a.chunk.js?v=20240101&lang=de-DE",
          "http://pos.local/reports/daily/2024/06/30/summary.pdf?download=1&token=abcdef0123",
          "https://example.com/search?q=caf%C3%A9+cr%C3%A8me&page=2&per_page=50#results"}},
        {"IP literals",
         {"http://127.1:8000/", "http://0x7f.0.0.1/", "http://2130706433/", "http://[::1]:8000/",
          "http://[2001:db8::8:800:200c:417a]/", "http://[::ffff:192.168.1.1]/",
          "http://0177.0.0.01/", "http://192.168.001.010:80/"}},
        {"international names",
         {"http://b\u00fccher.de/", "https://\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444/",
          "http://\u4f8b\u3048.\u30c6\u30b9\u30c8/", "https://m\u00fcnchen.de:8443/kasse",
          "http://fa\u00df.de/", "http://\uff4c\uff4f\uff43\uff41\uff4c\uff48\uff4f\uff53\uff54/"}},
        {"other schemes",
         {"file:///C:/Program%20Files/Varnelo/config.json", "data:text/plain;base64,SGVsbG8=",
          "mailto:kasse@example.com?subject=Report", "sc://opaque.host/path?q#f",
          "urn:isbn:0451450523", "ws://localhost:9000/socket", "blob:https://example.com/uuid"}},
    };
    Group mixed{"mixed", {}};
    for (const Group& group : groups) {
        mixed.urls.insert(mixed.urls.end(), group.urls.begin(), group.urls.end());
    }
    groups.push_back(mixed);
    return groups;
}

}  // namespace

int main() {
    using Clock = std::chrono::steady_clock;
    constexpr int runs = 9;
    constexpr std::size_t target_parses = 300000;

    const std::vector<Group> groups = make_groups();
    // Runs of the groups are interleaved so that load from other processes spreads over all
    // of them instead of spoiling one.
    std::vector<std::vector<double>> seconds(groups.size());
    std::size_t sink = 0;
    for (int run = 0; run < runs; ++run) {
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const Group& group = groups[g];
            const std::size_t rounds = target_parses / group.urls.size();
            const auto start = Clock::now();
            for (std::size_t round = 0; round < rounds; ++round) {
                for (const std::string& url : group.urls) {
                    const auto parsed = varnelo::core::parse_url(url);
                    sink += parsed ? parsed->path_segments.size() + 1 : 0;
                }
            }
            seconds[g].push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
    }

    std::printf("%-22s %6s %12s %8s %12s\n", "corpus", "URLs", "URLs/s", "MB/s", "ns/URL");
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const Group& group = groups[g];
        std::size_t bytes = 0;
        for (const std::string& url : group.urls) {
            bytes += url.size();
        }
        const std::size_t rounds = target_parses / group.urls.size();
        std::sort(seconds[g].begin(), seconds[g].end());
        const double median = seconds[g][runs / 2];
        const double parses = static_cast<double>(rounds * group.urls.size());
        const double megabytes = static_cast<double>(rounds * bytes) / 1e6;
        std::printf("%-22s %6zu %12.0f %8.1f %12.0f\n", group.name, group.urls.size(),
                    parses / median, megabytes / median, median * 1e9 / parses);
    }
    std::printf("(median of %d interleaved runs of about %zu parses each; checksum %zu)\n", runs,
                target_parses, sink);
    return 0;
}

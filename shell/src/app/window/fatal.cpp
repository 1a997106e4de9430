#include "app/window/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace varnelo::app {

void fatal_startup_failure(const std::string& description) {
    std::fprintf(stderr, "error while running the Varnelo desktop shell: %s\n",
                 description.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace varnelo::app

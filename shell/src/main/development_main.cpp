// The program as `make run` builds it: the real start-up, trusting the local development service that this
// build's service origin and update endpoint name. The service keeps its certificates in
// SORVI_DEV_SERVICE_FOLDER and makes them on its first start, so it runs before the program does.
// Built a second time with SORVI_DEV_NEXT_VERSION: the new version that the service offers as an update.

#include "trusted_service.hpp"

#include <cstdio>
#include <utility>

int main()
{
    auto service = sorvi_desktop::read_trusted_service(SORVI_DEV_SERVICE_FOLDER);
    if (!service) {
        std::fprintf(stderr,
            "sorvi-desktop: the development service's certificates are missing (%s); `make run` starts the "
            "service first\n",
            service.error().c_str());
        return 1;
    }
    auto options = sorvi_desktop::program_options_trusting(std::move(*service));
#ifdef SORVI_DEV_NEXT_VERSION
    options.version = SORVI_DEV_NEXT_VERSION;
#endif
    return sorvi_desktop::run_program(std::move(options));
}

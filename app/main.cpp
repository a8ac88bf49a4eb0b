// Process entry: banner, command line, debug channels, then the runtime.
#include <iostream>
#include <memory>

#include "app/CommandLine.hpp"
#include "app/LogOutput.hpp"
#include "app/Version.hpp"
#include "core/Debug.hpp"
#include "core/Logger.hpp"

int main(int argc, char** argv) {
    const std::string banner = Velmoradin::versionBanner();
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::cout << banner << std::endl;
        return 0;
    }
    std::cout << banner << std::endl;

    Velmoradin::CommandLine options;
    if (const int status = Velmoradin::parseCommandLine(argc, argv, options); status >= 0) return status;

    std::string error;
    if (!Orvek::Debug::configure_verbose(options.verbose, error)) {
        std::cerr << "Invalid --verbose value: " << error << std::endl;
        return 1;
    }

    Logger::instance = std::make_shared<Logger>();
    flushLogsToConsole();
    return 0;
}

/*
 * Binds each option to a field of the result, so parsing writes straight into the caller's struct
 * and an absent option leaves the field's default. Arguments the parser doesn't know are collected
 * instead of rejected, and become the list handed on to the bootstrap.
 */
#include "app/CommandLine.hpp"

#include <CLI/CLI.hpp>

namespace Velmoradin {

int parseCommandLine(int argc, char** argv, CommandLine& result) {
    CLI::App app{"Velmoradin", ""};
    app.allow_extras();
    app.add_option("-m", result.mountSources, "Add an explicit mount source (repeatable)")->type_name("TEXT");
    app.add_flag("--default-mounts", result.defaultMounts,
                 "Include legacy platform, user configuration, and ./assets mounts");
    app.add_option("--verbose", result.verbose,
                   "Enable debug channels. Use 'all' or comma-separated values, e.g. ui,layout,vulkan,mouse-events");
    app.add_flag("--headless", result.headless, "Run without initializing video, windows, rendering, or input");
    app.add_option("-i", result.bootstrapFile, "Specify the bootstrap file to use. Defaults to index.js");
    app.add_option("-n", result.nativeModuleDir,
                   "Directory to search for native modules (Module/...) before executable dir")
        ->type_name("PATH");
    // For tools/list-exports: not shown in the help.
    app.add_flag("--list-exports", result.listExports, "")->group("");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // A request for help also arrives here as an exception, and exit then gives 0.
        return app.exit(error);
    }
    result.remaining = app.remaining();
    // The parser has consumed this flag, so it is put back for the script to see, at the end
    // wherever the user typed it.
    if (result.headless) result.remaining.push_back("--headless");
    return -1;
}

}  // namespace Velmoradin

/*
 * Builds the banner text from the header's constants and the generated git hash.
 */
#include "app/Version.hpp"

namespace Velmoradin {

std::string versionBanner() {
    return std::string(ProductName) + " " + ProductVersion + " (build " + std::to_string(BuildNumber) + ", Orvek " +
           EngineVersion + ", git " + gitShortHash() + ")";
}

}  // namespace Velmoradin

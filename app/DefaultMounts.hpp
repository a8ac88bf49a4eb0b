#pragma once
#include <string>
#include <vector>

namespace Velmoradin {

// Mount sources of --default-mounts, in mount order: each XDG data directory plus
// "/velmoradin", then "assets", then the user configuration directory when one exists.
std::vector<std::string> defaultMountDirectories();

}  // namespace Velmoradin

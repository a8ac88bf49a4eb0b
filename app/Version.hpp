#pragma once
#include <string>

namespace Velmoradin {

inline constexpr const char* ProductName = "Velmoradin";
inline constexpr const char* ProductVersion = "0.6.1";
inline constexpr int BuildNumber = 914;
inline constexpr const char* EngineVersion = "0.5.1";

const char* gitShortHash();  // generated at build time
// "Velmoradin 0.6.1 (build 914, Orvek 0.5.1, git <hash>)"
std::string versionBanner();

}  // namespace Velmoradin

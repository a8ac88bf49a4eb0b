#pragma once
// Registration functions of the script modules, one per module file in this folder.
// Each runs on the script thread of the context it registers into, during its bootstrap.
#include <string>
#include <vector>

#include "scripting/Binding.hpp"

namespace Orvek {
class Assets;
class Scripting;
}  // namespace Orvek
namespace Velmoradin {
class Compositor;
}

namespace Module {

// "Orvek/Log", "Orvek/Geometry", "Orvek/Random", "Orvek/Profiler".
void Log(Orvek::Scripting& scripting);
void Geometry(Orvek::Scripting& scripting);
void Random(Orvek::Scripting& scripting);
void Profiler(Orvek::Scripting& scripting);
// Text of one logged value, and the joined row of a log call.
std::string jsValueToString(JSContext* ctx, JSValueConst value);
std::string logMessage(const std::vector<std::string>& parts);

// Installs the module loader, the plug-in capabilities and "Velmoradin/Assets".
void Assets(Orvek::Scripting& scripting, Orvek::Assets& assets, Velmoradin::Compositor* compositor,
            const std::string& nativeModuleDirectory);
namespace AssetsCommon {
void registerAssetModule(Orvek::Scripting& scripting, Orvek::Assets& assets, const std::string& moduleName);
}

// "Velmoradin/Data".
void Data(Orvek::Scripting& scripting);

}  // namespace Module

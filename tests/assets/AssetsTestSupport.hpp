#pragma once
// Small helpers shared by the asset tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "assets/Assets.hpp"
#include "core/Logger.hpp"

namespace AssetsTest {

inline std::string text(const Orvek::Assets& assets, const std::string& path) {
    std::vector<std::uint8_t> bytes;
    std::string error = "stale";
    if (!assets.get(bytes, path, &error)) return "<missing: " + error + ">";
    EXPECT_EQ(error, "") << "a successful read clears the error text";
    return std::string(bytes.begin(), bytes.end());
}

// Captures log rows for the lifetime of the object.
class LogCapture {
public:
    LogCapture() { Logger::instance = std::make_shared<Logger>(); }
    ~LogCapture() { Logger::instance.reset(); }
    std::vector<std::string> rows() {
        std::vector<std::string> texts;
        for (auto& row : Logger::instance->drainBuffer()) texts.push_back(row.text);
        return texts;
    }
};

}  // namespace AssetsTest

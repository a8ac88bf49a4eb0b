#pragma once
// A window provider for in-process tests: the windows a test puts in, found by id.
#include <cstdint>
#include <memory>
#include <vector>

#include "compositor/Window.hpp"

namespace TestSupport {

// Windows by id, listed in the order given, for resolving against one of them.
class StubWindows : public Orvek::WindowProvider {
public:
    StubWindows(Orvek::Assets& assets, std::vector<std::uint32_t> order) : assets(assets), order(std::move(order)) {}
    bool initialize() override { return true; }
    void cleanup() override {}
    Orvek::Window* getWindow(std::uint32_t id) override {
        for (auto& w : windows) {
            if (w->id == id) return w.get();
        }
        return nullptr;
    }
    bool windowExists(std::uint32_t id) const override {
        for (const auto& w : windows) {
            if (w->id == id) return true;
        }
        return false;
    }
    std::vector<std::uint32_t> listWindows() const override { return order; }
    void presentWindow(std::uint32_t) override {}
    void processInputEvents() override {}
    void setWindowRenderingEnabled(std::uint32_t, bool) override {}
    int getWindowRefreshHz(std::uint32_t) const override { return 60; }
    Orvek::Assets& getAssets() override { return assets; }

    Orvek::Assets& assets;
    std::vector<std::uint32_t> order;
    std::vector<std::unique_ptr<Orvek::Window>> windows;
};

}  // namespace TestSupport

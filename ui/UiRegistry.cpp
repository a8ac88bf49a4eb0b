/*
 * Keeps one interface per window id and hands out raw pointers to it. The registry's reference in
 * the map is what it holds on to, so a pointer from ensure should not be relied on once clearState
 * has dropped the entry.
 */
#include "ui/UiRegistry.hpp"

#include <utility>
#include <vector>

namespace Orvek {

UiRegistry::~UiRegistry() {
    clearState();
    timeSource = nullptr;
}

UserInterface* UiRegistry::ensure(std::uint32_t windowId, int width, int height) {
    if (const auto it = interfaces.find(windowId); it != interfaces.end()) {
        UserInterface* ui = it->second.get();
        if (timeSource) ui->time = timeSource();
        // A zero or negative size keeps the interface's earlier output size.
        if (width > 0 && height > 0) ui->setOutputSize(Point(static_cast<float>(width), static_cast<float>(height)));
        return ui;
    }
    auto ui = std::make_shared<UserInterface>(Point(static_cast<float>(width), static_cast<float>(height)));
    if (timeSource) ui->time = timeSource();
    ui->setUiScaling(referenceSize, scaleMode);
    UserInterface* raw = ui.get();
    interfaces.emplace(windowId, std::move(ui));
    return raw;
}

void UiRegistry::clearState() {
    std::vector<std::shared_ptr<UserInterface>> dropped;
    dropped.reserve(interfaces.size());
    for (auto& [id, ui] : interfaces) dropped.push_back(std::move(ui));
    interfaces.clear();
    // The vector keeps each interface alive while its cancellation runs.
    for (const auto& ui : dropped) {
        if (ui) ui->cancelInput(TreeReason::RegistryCleared, -1, nullptr);
    }
}

}  // namespace Orvek

/*
 * Keeps named pixel buffers in a map and a running total of their bytes, which is checked against
 * a budget before an insert. Each change to the map must keep that total in step, because
 * `putError` relies on it instead of adding the entries up. The key helpers are separate: the
 * store's methods use a name exactly as given, so callers normalise it first.
 */
#include "compositor/ImageOps.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/TextEscape.hpp"

namespace Orvek {

std::string ImageOps::putError(const std::string& name, std::size_t bytes) const {
    const auto existing = images.find(name);
    // The entry being replaced does not count: with 90 bytes stored, 40 of them under this name,
    // others is 50, and a new 45 fits a budget of 100.
    const std::size_t others = totalBytes - (existing == images.end() ? 0 : existing->second.pixels.size());
    // The first test keeps the unsigned subtraction from wrapping.
    if (bytes <= budget && others <= budget - bytes) return {};
    // Shortened whole, so that a long name cannot push the advice at its end out of sight.
    return shortenedForMessage("In-memory image store is full: " + name + " needs " + std::to_string(bytes) +
                               " bytes and " + std::to_string(others) + " of " + std::to_string(budget) +
                               " are in use; destroy images no longer needed");
}

void ImageOps::put(const std::string& name, std::vector<std::uint8_t>&& pixels, std::int32_t width,
                   std::int32_t height) {
    if (std::string error = putError(name, pixels.size()); !error.empty()) throw std::length_error(error);
    const auto existing = images.find(name);
    const std::size_t replaced = existing == images.end() ? 0 : existing->second.pixels.size();
    // Computed before the move, which empties `pixels`, and stored only after the map has changed,
    // so a throwing insert leaves the total right.
    const std::size_t after = totalBytes - replaced + pixels.size();
    if (existing == images.end()) {
        images.emplace(name, Image{std::move(pixels), width, height});
    } else {
        existing->second = Image{std::move(pixels), width, height};
    }
    totalBytes = after;
}

const ImageOps::Image* ImageOps::find(const std::string& name) const {
    const auto it = images.find(name);
    // An entry without size or pixels is hidden here, although `contains` and `erase` still see
    // it.
    if (it == images.end() || !it->second.usable()) return nullptr;
    return &it->second;
}

bool ImageOps::erase(const std::string& name) {
    const auto it = images.find(name);
    if (it == images.end()) return false;
    totalBytes -= it->second.pixels.size();
    images.erase(it);
    return true;
}

void ImageOps::clear() {
    images.clear();
    totalBytes = 0;
}

void ImageOps::sort_gradient_stops(std::vector<GradientStop>& stops) {
    // A stable sort matters for hard edges: of two stops at one offset, the first ends one colour
    // and the second starts the next.
    std::stable_sort(stops.begin(), stops.end(),
                     [](const GradientStop& a, const GradientStop& b) { return a.offset < b.offset; });
}

ImageOps& ImageOpsGlobal() {
    static ImageOps store;
    return store;
}

bool isRamKey(const std::string& text) { return text.size() > 4 && text.rfind("/ram/", 0) == 0; }

std::string normalize_key(const std::string& text) { return isRamKey(text) ? text : "/ram/" + text; }

}  // namespace Orvek

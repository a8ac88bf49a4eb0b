#pragma once
// A string that allocates nothing while empty: a pooled entity holds a handle and a label,
// which most entities never set, while an empty std::string is 32 bytes of the entity.
// It reads as a const std::string (an empty one when unset) and is written by assignment.
//
// Threads: none of its own; used as its owner is.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace Game {

class LazyString {
public:
    LazyString() = default;
    explicit LazyString(std::string value) { *this = std::move(value); }
    LazyString(const LazyString& other) : text(other.empty() ? nullptr : std::make_unique<std::string>(*other.text)) {}
    LazyString(LazyString&&) noexcept = default;
    LazyString& operator=(const LazyString& other) {
        if (this != &other) *this = other.str();
        return *this;
    }
    LazyString& operator=(LazyString&&) noexcept = default;
    LazyString& operator=(std::string value) {
        if (value.empty()) {
            text.reset();
        } else if (text) {
            *text = std::move(value);
        } else {
            text = std::make_unique<std::string>(std::move(value));
        }
        return *this;
    }
    LazyString& operator=(const char* value) { return *this = std::string(value); }

    const std::string& str() const { return text ? *text : none(); }
    operator const std::string&() const { return str(); }
    bool empty() const { return !text; }  // never holds an empty string
    std::size_t size() const { return text ? text->size() : 0; }

    friend bool operator==(const LazyString& a, const LazyString& b) { return a.str() == b.str(); }
    friend bool operator==(const LazyString& a, std::string_view b) { return a.str() == b; }

private:
    static const std::string& none() {
        static const std::string empty;
        return empty;
    }

    std::unique_ptr<std::string> text;
};

}  // namespace Game

#pragma once
// Process-wide debug channels selected with --verbose.
//
// Threads: the mask is written once by main before other threads start and read
// without a lock afterwards. Each thread writes to a channel stream of its own, which hands
// every finished line to Orvek::StandardOutput at its newline: debug lines and log rows
// never run into each other, and each is out as soon as its newline is written.
#include <cstdint>
#include <ostream>
#include <string>

namespace Orvek::Debug {

struct Channel {
    std::uint64_t mask = 0;
};

inline constexpr Channel General{0x1};
inline constexpr Channel Ui{0x2};
inline constexpr Channel Layout{0x4};
inline constexpr Channel Renderer{0x8};
inline constexpr Channel Vulkan{0x10};
inline constexpr Channel Wayland{0x20};
inline constexpr Channel Compositor{0x40};
inline constexpr Channel Scripting{0x80};
inline constexpr Channel Assets{0x100};
inline constexpr Channel Input{0x200};
inline constexpr Channel Text{0x400};
inline constexpr Channel Animation{0x800};
inline constexpr Channel Plugin{0x1000};
inline constexpr Channel UiDraw{0x2000};
inline constexpr Channel MouseEvents{0x4000};
inline constexpr Channel UiTrace{0x8000};

// Parses a --verbose value; on failure fills `error` and leaves the mask unchanged.
bool configure_verbose(const std::string& value, std::string& error);
std::string available_channels();
std::uint64_t mask();
bool is_verbose();
bool is_channel_enabled(const Channel& channel);
// The calling thread's line stream to standard output when the channel is on, otherwise a
// stream that swallows everything. Keep the reference on the thread that asked for it.
std::ostream& stream(const Channel& channel);
std::ostream& null();

}  // namespace Orvek::Debug

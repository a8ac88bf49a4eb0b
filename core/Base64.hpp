#pragma once
// Base64 after RFC 4648: the standard alphabet ("+/", "=" padding) and the
// URL- and file-name-safe one ("-_", "." padding), with PEM (64 characters a line) and
// MIME (76 characters a line) line-broken output. The decoder accepts both alphabets and
// either padding at once, tolerates missing padding and, on request, removes line feeds;
// any other stray byte fails with `Base64InvalidInput`.
//
// Threads: pure functions without shared state; safe on any thread at once.
#include <cstddef>
#include <string>
#include <string_view>

inline constexpr const char* Base64InvalidInput = "Input is not valid base64-encoded data.";

std::string base64_encode(const unsigned char* bytes, std::size_t length, bool url = false);
std::string base64_encode(const std::string& text, bool url = false);
std::string base64_encode(std::string_view text, bool url = false);

std::string base64_encode_pem(const std::string& text);
std::string base64_encode_pem(std::string_view text);

std::string base64_encode_mime(const std::string& text);
std::string base64_encode_mime(std::string_view text);

// Throws std::runtime_error(Base64InvalidInput) on any character outside both alphabets
// (padding counts as invalid except in the third and fourth place of a group).
std::string base64_decode(const std::string& text, bool remove_linebreaks = false);
std::string base64_decode(std::string_view text, bool remove_linebreaks = false);

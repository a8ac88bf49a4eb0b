#pragma once
// PNG bytes that a test script logged as "info <label> b0,b1,...", and their pixels.
#include <string>
#include <vector>

namespace TestSupport {

// The bytes of the first row that begins with `prefix` (for example "info png ").
std::vector<unsigned char> loggedBytes(const std::vector<std::string>& rows, const std::string& prefix);
// RGBA bytes of a PNG file (empty when it does not decode), with its size.
std::vector<int> decodePng(const std::vector<unsigned char>& png, int& width, int& height);

}  // namespace TestSupport

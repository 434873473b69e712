// Pictures of painted windows for headless runs: paint into a 24-bit DIB, answer RGB rows,
// write them as a PNG file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"

namespace gdi {

// Paints WIDTH x HEIGHT pixels through PAINT on a memory DC and answers them as 8-bit RGB rows,
// top row first. False when the size is empty or too large, the bitmap cannot be made or PAINT fails.
bool CaptureRgb(int width, int height, const std::function<bool(HDC)>& paint, std::vector<uint8_t>& rgb);

// Writes 8-bit RGB rows as a PNG file; throws std::runtime_error naming the file on failure.
void WritePngRgb(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb);

}  // namespace gdi

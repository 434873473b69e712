// Windows Write (.WRI) documents to RTF: the text, character runs and paragraph alignment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace writeconv {

// Whether the bytes start like a Write document whose text lies within them.
bool IsWrite(const std::vector<uint8_t>& data);
// The document as RTF; only for data that IsWrite accepts.
std::string ToRtf(const std::vector<uint8_t>& data);

}  // namespace writeconv

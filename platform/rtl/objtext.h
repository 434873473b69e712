// The class library's conversion of a component stream from its binary form ("TPF0") to the
// text form of form files.
#pragma once

#include "platform/rtl/classes.h"

namespace rtl {

// Input: a binary object stream at its signature. Writes the text form (CR LF line ends).
// EReadError "Stream read error" for a truncated stream, EReadError "Invalid stream format"
// for a wrong signature, an unknown value or nesting too deep.
void ObjectBinaryToText(TStream& Input, TStream& Output);
// Input: a resource (first byte 0xFF, type 10) holding a binary object stream.
void ObjectResourceToText(TStream& Input, TStream& Output);

}  // namespace rtl

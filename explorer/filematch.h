// DOS-style file-name masks: "*" and "?" never reach across a dot, and "*.*" also matches
// a name without an extension. A small state machine walks a cursor over the mask and one
// over the name and looks up what to do in a table indexed by the two characters' classes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/classes.h"

namespace shell {

// A text read one character at a time; a UTF-8 sequence counts as one character, so "?"
// stands for a whole letter. Positions are 1-based; past the last character stands the
// terminator.
class TMaskCursor : public rtl::TObject {
public:
    explicit TMaskCursor(std::string_view text);
    char32_t Current() const;  // 0 at the end
    bool AtEnd() const { return FPos > int(FChars.size()); }
    int Pos() const { return FPos; }
    void Advance() { if (!AtEnd()) ++FPos; }
    // Byte position (1-based) in the text of the current character.
    int BytePos() const;
    // True when the text from the cursor on begins with `literal`, ignoring letter case.
    bool BeginsWith(const std::vector<char32_t>& literal) const;
    char32_t At(int pos) const { return pos >= 1 && pos <= int(FChars.size()) ? FChars[size_t(pos - 1)] : 0; }
    int Length() const { return int(FChars.size()); }

private:
    std::vector<char32_t> FChars;
    std::vector<int> FOffsets;  // byte offset of each character
    int FPos = 1;
};

class TMask : public TMaskCursor {
public:
    using TMaskCursor::TMaskCursor;
};

class TTestString : public TMaskCursor {
public:
    using TMaskCursor::TMaskCursor;
};

// True when `Name` matches `Mask`; otherwise FailPos gets the byte position (1-based) in the
// name at which matching stopped. A name holding "*" or "?" raises "Wildcards not allowed
// in FileName" once the matcher reaches it.
bool MatchFileName(std::string_view Mask, std::string_view Name, int& FailPos);
bool MatchFileName(std::string_view Mask, std::string_view Name);

}  // namespace shell

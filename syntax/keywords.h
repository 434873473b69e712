// Keyword tables indexed by a highlighter's word hash: each slot holds the few keywords
// that share the hash, so a lookup compares the word with at most a handful of candidates.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace syntax {

template <class Kind>
class THashedKeywords {
public:
    struct Entry {
        std::string Word;
        Kind TokenKind;
    };
    using Equal = bool (*)(std::string_view Word, std::string_view Keyword);

    explicit THashedKeywords(size_t TableSize) : FTable(TableSize) {}

    // A keyword whose hash falls outside the table can never be found, as with the original tables.
    void Add(size_t Hash, std::string Word, Kind TokenKind) {
        if (Hash < FTable.size()) FTable[Hash].push_back({std::move(Word), TokenKind});
    }
    size_t Size() const { return FTable.size(); }
    const Entry* Find(size_t Hash, std::string_view Word, Equal Eq) const {
        if (Hash >= FTable.size()) return nullptr;
        for (const Entry& e : FTable[Hash])
            if (e.Word.size() == Word.size() && Eq(Word, e.Word)) return &e;
        return nullptr;
    }
    size_t LargestSlot() const {
        size_t n = 0;
        for (auto& slot : FTable) n = slot.size() > n ? slot.size() : n;
        return n;
    }

private:
    std::vector<std::vector<Entry>> FTable;
};

inline bool ExactEqual(std::string_view Word, std::string_view Keyword) {
    return Word == Keyword;
}

// Letters equal in either case; every other character must match exactly.
inline bool LetterCaseEqual(std::string_view Word, std::string_view Keyword) {
    for (size_t i = 0; i < Word.size(); ++i) {
        unsigned char a = (unsigned char)Word[i], b = (unsigned char)Keyword[i];
        if (a == b) continue;
        if ((a | 0x20) != (b | 0x20) || (a | 0x20) < 'a' || (a | 0x20) > 'z') return false;
    }
    return true;
}

}  // namespace syntax

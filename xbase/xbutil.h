// xBase engine utilities: owning collection, typed value, record bitmap, name and buffer helpers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/classes.h"
#include "xbase/xberror.h"

namespace xbase {

// ---- TxbCollection ---------------------------------------------------------------

// A list that releases its items through FreeItem. Subclasses that override FreeItem
// must call Clear in their own destructor (the base destructor only sees the base FreeItem).
template <class T>
class TxbCollection : public rtl::TList<T> {
public:
    TxbCollection() = default;
    TxbCollection(const TxbCollection&) = delete;
    TxbCollection& operator=(const TxbCollection&) = delete;
    ~TxbCollection() override { Clear(); }

    virtual void FreeItem(T* item) { delete item; }

    void Remove(T* item) {
        this->rtl::TList<T>::Remove(item);
        FreeItem(item);
    }
    void Clear() {
        // Taken out first, so that a FreeItem that looks at the list finds it consistent.
        std::vector<T*> items;
        items.swap(this->FItems);
        for (T* item : items)
            if (item) FreeItem(item);
    }
};

// ---- TxbVariant ------------------------------------------------------------------------

enum class TxbVarType : uint8_t { None = 0, Text = 1, Float = 2, Julian = 3, Boolean = 4, Raw = 5 };

// Keys are short: word by word beats the call a copy of unknown length becomes.
inline void CopyKeyBytes(uint8_t* to, const uint8_t* from, size_t n) {
    for (; n >= 8; n -= 8, to += 8, from += 8) {
        uint64_t v;
        std::memcpy(&v, from, 8);
        std::memcpy(to, &v, 8);
    }
    for (; n; --n) *to++ = *from++;
}

// 256-entry byte table (translation or collation).
using TxbByteTable = std::array<uint8_t, 256>;

// The bytes of a value: short ones (most keys) are held inline, with no allocation of their own.
class TxbBytes {
public:
    TxbBytes() = default;
    TxbBytes(const TxbBytes& other) { *this = other; }
    TxbBytes& operator=(const TxbBytes& other) {
        if (this != &other) {
            reserve(other.FSize);
            FSize = other.FSize;
            if (FSize) std::memcpy(data(), other.data(), FSize);
        }
        return *this;
    }
    ~TxbBytes() { delete[] FHeap; }

    size_t size() const { return FSize; }
    bool empty() const { return FSize == 0; }
    uint8_t* data() { return FHeap ? FHeap : FInline; }
    const uint8_t* data() const { return FHeap ? FHeap : FInline; }
    uint8_t& operator[](size_t i) { return data()[i]; }
    uint8_t operator[](size_t i) const { return data()[i]; }
    void assign(size_t n, uint8_t value) {
        reserve(n);
        FSize = n;
        if (n) std::memset(data(), value, n);
    }
    // Keeps the bytes there are; new ones get value.
    void resize(size_t n, uint8_t value) {
        reserve(n);
        if (n > FSize) std::memset(data() + FSize, value, n - FSize);
        FSize = n;
    }
    void release() {
        delete[] FHeap;
        FHeap = nullptr;
        FSize = 0;
        FRoom = kInline;
    }

private:
    static constexpr size_t kInline = 24;
    void reserve(size_t n) {
        if (n <= FRoom) return;
        auto* heap = new uint8_t[n];
        if (FSize) std::memcpy(heap, data(), FSize);
        delete[] FHeap;
        FHeap = heap;
        FRoom = n;
    }
    uint8_t* FHeap = nullptr;
    size_t FSize = 0, FRoom = kInline;
    uint8_t FInline[kInline];
};

class TxbVariant : public rtl::TObject {
public:
    explicit TxbVariant(int32_t capacity = 0);
    TxbVariant(const TxbVariant& other) { Assign(&other); }
    TxbVariant& operator=(const TxbVariant& other) {
        if (this != &other) Assign(&other);
        return *this;
    }

    bool Assign(const TxbVariant* source);
    void Clear();
    void SetLength(int32_t n);

    void SetText(const char* text);                 // zero-terminated (nullptr: empty)
    void SetText(const char* text, int32_t count);
    void SetText(std::string_view text) { SetText(text.data(), int32_t(text.size())); }
    void SetFloat(double value);
    void SetJulian(int32_t day);
    void SetBoolean(bool value);
    void SetRaw(const void* bytes, int32_t count);
    void AppendRaw(const void* bytes, int32_t count);

    bool AsBoolean() const;
    int32_t AsJulian() const;
    double AsFloat() const;
    std::string AsString() const;
    // Zero-terminated into dest of destSize bytes (cut to fit); gives the characters copied.
    int32_t AsPChar(char* dest, size_t destSize) const;
    // At most count bytes; gives the bytes copied.
    int32_t CopyTo(void* dest, int32_t count) const;

    void Translate(const TxbByteTable* table);
    void PadTo(int32_t n);
    void TrimRight();

    // -1, 0 or 1 of self against other; comparedCount gets the bytes compared.
    int Compare(const TxbVariant* other, int32_t& comparedCount, const TxbByteTable* collation,
                int partialResult) const;
    int Compare(const TxbVariant* other) const {
        int32_t n;
        return Compare(other, n, nullptr, -1);
    }

    bool IsEmpty() const { return FLength == 0 || FData.empty(); }
    TxbVarType Type() const { return FType; }
    int32_t Length() const { return FLength; }
    int32_t Capacity() const { return int32_t(FData.size()); }
    const uint8_t* Data() const { return FData.data(); }
    uint8_t* Data() { return FData.data(); }
    std::string_view Bytes() const {
        return std::string_view(reinterpret_cast<const char*>(FData.data()), size_t(FLength));
    }

private:
    // Reads a fixed-size value from the start of the bytes; missing bytes are zero.
    template <class V> V readValue() const;
    TxbBytes FData;  // size == capacity
    int32_t FLength = 0;
    TxbVarType FType = TxbVarType::None;
};

// ---- TxbHugeSet ---------------------------------------------------------------------------

class TxbHugeSet : public rtl::TObject {
public:
    static constexpr int32_t ChunkBytes = 16384;
    static constexpr int32_t ChunkRecords = ChunkBytes * 8;
    enum Operation { hsClear = 0, hsSet = 1, hsToggle = 2 };

    void Clear();
    void Change(int32_t n, int operation);
    bool Test(int32_t n) const;
    int32_t HighestRecord() const { return FHighest; }
    int32_t ChunkCount() const { return int32_t(FChunks.size()); }
    int32_t AllocatedChunks() const;

private:
    std::vector<std::unique_ptr<std::array<uint8_t, ChunkBytes>>> FChunks;
    int32_t FHighest = -1;
};

// ---- helpers ------------------------------------------------------------------------------

std::string DefaultExtension(std::string_view fileName, std::string_view extension);
std::string NameWithoutExtension(std::string_view path);
// The buffer must hold n + 1 bytes.
void PadBuffer(char* buffer, char c, size_t n);
void TrimBuffer(char* buffer);
void UpperBuffer(char* buffer, size_t count);
// Upper case of raw bytes with the system's character-case rules, length kept.
std::string UpperBytes(std::string_view s);

}  // namespace xbase

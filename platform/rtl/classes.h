// The class library's core classes: TObject, streams, lists, string lists, components.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/sysutils.h"

namespace rtl {

// The virtual destructor lets deletion through a base pointer run derived destructors, as
// TComponent does when it deletes its children.
class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// ---- streams ----------------------------------------------------------------

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// Subclasses supply Read, Write and Seek; position, size and the buffer helpers are built on those
// three.
class TStream : public TObject {
public:
    // Reads or writes up to count bytes; returns how many were moved.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    // The default measures by seeking. The memory and bytes streams override it to read their size
    // directly.
    virtual int64_t GetSize();
    virtual void SetSize(int64_t newSize);

    // Position goes through Seek, so on a handle stream each call is an lseek system call.
    int64_t GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
    int64_t Size() { return GetSize(); }
    int64_t Position() { return GetPosition(); }

    // All or nothing: EReadError "Stream read error" / EWriteError "Stream write error".
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Copies count bytes from source (all of it from its start when count is 0).
    int64_t CopyFrom(TStream& source, int64_t count);

    // These copy the value's raw bytes in host byte order, so they only suit trivially copyable
    // types. ReadValue throws EReadError on a short read.
    template <class T> T ReadValue() { T v; ReadBuffer(&v, sizeof v); return v; }
    template <class T> void WriteValue(const T& v) { WriteBuffer(&v, sizeof v); }
};

// Backed by a byte vector it owns; the position may sit past the end, and the next write fills the
// gap with zeros.
class TMemoryStream : public TStream {
public:
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return int64_t(FData.size()); }
    void SetSize(int64_t newSize) override;
    void Clear() { FData.clear(); FPosition = 0; }
    void LoadFromStream(TStream& s);
    void LoadFromFile(const std::string& fileName);
    void SaveToStream(TStream& s);
    void SaveToFile(const std::string& fileName);
    // Any Write or SetSize that resizes the vector can invalidate this pointer.
    uint8_t* Memory() { return FData.data(); }
    const std::vector<uint8_t>& Bytes() const { return FData; }
    std::vector<uint8_t>& Bytes() { return FData; }

private:
    std::vector<uint8_t> FData;
    int64_t FPosition = 0;
};

// A read-only stream over memory it does not own.
class TBytesStream : public TStream {
public:
    // data must outlive the stream. Write moves nothing, so WriteBuffer with a nonzero count
    // throws EWriteError. SetSize is not overridden and throws.
    TBytesStream(const void* data, int64_t size) : FData(static_cast<const uint8_t*>(data)), FSize(size) {}
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return FSize; }

private:
    const uint8_t* FData;
    int64_t FSize;
    int64_t FPosition = 0;
};

class TStringStream : public TMemoryStream {
public:
    explicit TStringStream(std::string_view s = {});
    // Returns every byte, whatever the position is.
    std::string DataString() const { return std::string(Bytes().begin(), Bytes().end()); }
};

// Over a POSIX file descriptor it does not own.
class THandleStream : public TStream {
public:
    // The descriptor is not closed here; TFileStream closes its own.
    explicit THandleStream(int handle) : FHandle(handle) {}
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t newSize) override;
    int Handle() const { return FHandle; }

protected:
    int FHandle;
};

// File modes as the class library combines them: one open mode or fmCreate, plus a share mode
// (share modes are accepted and not enforced: locking is by byte range on this platform).
enum : uint32_t {
    // openFile reads only the low two bits, so ORing a share mode into an open mode never changes
    // the access.
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareCompat = 0x0000,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyRead = 0x0030,
    fmShareDenyNone = 0x0040,
    // Compared whole, not as a flag; ORing any share mode into 0xFFFF leaves 0xFFFF, so it still
    // creates.
    fmCreate = 0xFFFF,
};

// The constructor throws when open fails, so a constructed object holds an open descriptor that
// the destructor closes.
class TFileStream : public THandleStream {
public:
    // EFCreateError "Cannot create file <name>" / EFOpenError "Cannot open file <name>".
    TFileStream(const std::string& fileName, uint32_t mode);
    ~TFileStream() override;
    const std::string& FileName() const { return FFileName; }

private:
    std::string FFileName;
};

// ---- lists ------------------------------------------------------------------

// A list of pointers it does not own.
template <class T>
class TList : public TObject {
public:
    int Count() const { return int(FItems.size()); }
    T* operator[](int i) const { check(i); return FItems[size_t(i)]; }
    T* Items(int i) const { return (*this)[i]; }
    int Add(T* p) { FItems.push_back(p); return Count() - 1; }
    // i equal to Count is allowed and appends.
    void Insert(int i, T* p) {
        if (i < 0 || i > Count()) throw EListError(Format("List index out of bounds (%d)", i));
        FItems.insert(FItems.begin() + i, p);
    }
    void Delete(int i) { check(i); FItems.erase(FItems.begin() + i); }
    int IndexOf(const T* p) const {
        for (size_t i = 0; i < FItems.size(); ++i) if (FItems[i] == p) return int(i);
        return -1;
    }
    // Deletes only the first match and returns the index it had, or -1.
    int Remove(const T* p) { int i = IndexOf(p); if (i >= 0) Delete(i); return i; }
    void Clear() { FItems.clear(); }
    void Exchange(int a, int b) { check(a); check(b); std::swap(FItems[size_t(a)], FItems[size_t(b)]); }
    // The raw vector bypasses the bounds checks that the other members apply.
    std::vector<T*>& Raw() { return FItems; }
    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

protected:
    void check(int i) const {
        if (i < 0 || i >= Count()) throw EListError(Format("List index out of bounds (%d)", i));
    }
    std::vector<T*> FItems;
};

// A list that owns and frees its items.
template <class T>
class TObjectList : public TObject {
public:
    // Owns items through unique_ptr: Delete, Clear and the list's destruction destroy them, while
    // Extract hands ownership back to the caller.
    int Count() const { return int(FItems.size()); }
    // The pointer stays valid only while the item remains in the list.
    T* operator[](int i) const { check(i); return FItems[size_t(i)].get(); }
    T* Items(int i) const { return (*this)[i]; }
    int Add(std::unique_ptr<T> p) { FItems.push_back(std::move(p)); return Count() - 1; }
    void Insert(int i, std::unique_ptr<T> p) {
        if (i < 0 || i > Count()) throw EListError(Format("List index out of bounds (%d)", i));
        FItems.insert(FItems.begin() + i, std::move(p));
    }
    void Delete(int i) { check(i); FItems.erase(FItems.begin() + i); }
    std::unique_ptr<T> Extract(int i) {
        check(i);
        auto p = std::move(FItems[size_t(i)]);
        FItems.erase(FItems.begin() + i);
        return p;
    }
    int IndexOf(const T* p) const {
        for (size_t i = 0; i < FItems.size(); ++i) if (FItems[i].get() == p) return int(i);
        return -1;
    }
    void Clear() { FItems.clear(); }
    std::vector<std::unique_ptr<T>>& Raw() { return FItems; }

protected:
    void check(int i) const {
        if (i < 0 || i >= Count()) throw EListError(Format("List index out of bounds (%d)", i));
    }
    std::vector<std::unique_ptr<T>> FItems;
};

// ---- string lists -------------------------------------------------------------

enum class TDuplicates { dupIgnore, dupAccept, dupError };

// Each item pairs a string with a TObject pointer the list does not own. When sorted, Find and
// AddObject keep the order given by Compare.
class TStringList : public TObject {
public:
    int Count() const { return int(FItems.size()); }
    // The reference is invalidated by any insertion or deletion.
    const std::string& operator[](int i) const { check(i); return FItems[size_t(i)].s; }
    const std::string& Strings(int i) const { return (*this)[i]; }
    void Put(int i, std::string s);
    TObject* Objects(int i) const { check(i); return FItems[size_t(i)].obj; }
    void PutObject(int i, TObject* o) { check(i); FItems[size_t(i)].obj = o; }

    int Add(std::string s) { return AddObject(std::move(s), nullptr); }
    int AddObject(std::string s, TObject* o);
    void Insert(int i, std::string s);
    void Delete(int i);
    void Clear() { FItems.clear(); }
    int IndexOf(std::string_view s) const;
    // Binary search in a sorted list; index is where s is or would go.
    bool Find(std::string_view s, int& index) const;
    void Sort();
    void Exchange(int a, int b);

    bool Sorted() const { return FSorted; }
    void SetSorted(bool v);
    bool CaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool v);
    // Only AddObject on a sorted list consults this.
    TDuplicates Duplicates = TDuplicates::dupIgnore;

    // Lines joined by "\n"; setting splits on CR LF, LF or CR.
    std::string Text() const;
    void SetText(std::string_view text);
    std::string CommaText() const;
    // NAME=VALUE entries.
    std::string Names(int i) const;
    std::string Values(std::string_view name) const;
    void SetValue(std::string_view name, std::string_view value);
    int IndexOfName(std::string_view name) const;

    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName) const;
    void LoadFromStream(TStream& s);
    void SaveToStream(TStream& s) const;
    void Assign(const TStringList& other);

    // Case-sensitive comparison is byte by byte; otherwise it defers to AnsiCompareText.
    int Compare(std::string_view a, std::string_view b) const;

private:
    struct Item { std::string s; TObject* obj; };
    void check(int i) const {
        if (i < 0 || i >= Count()) throw EStringListError(Format("List index out of bounds (%d)", i));
    }
    std::vector<Item> FItems;
    bool FSorted = false;
    bool FCaseSensitive = false;
};

// ---- components -------------------------------------------------------------

// A component owns the components created with it as owner and frees them with itself.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner = nullptr);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return FOwner; }
    const std::string& Name() const { return FName; }
    void SetName(std::string name) { FName = std::move(name); }
    int ComponentCount() const { return int(FComponents.size()); }
    // at() makes a bad index throw std::out_of_range, not EListError.
    TComponent* Components(int i) const { return FComponents.at(size_t(i)); }
    TComponent* FindComponent(std::string_view name) const;
    void InsertComponent(TComponent* c);
    void RemoveComponent(TComponent* c);
    int Tag = 0;

private:
    // Kept in step with the owner's FComponents by InsertComponent and RemoveComponent.
    TComponent* FOwner = nullptr;
    std::string FName;
    // The destructor deletes each child with delete, so owned components must be created with new.
    std::vector<TComponent*> FComponents;
};

}  // namespace rtl

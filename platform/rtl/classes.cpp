/*
 * Implements the streams, the string list and component ownership declared in classes.h. TStream
 * builds size, all-or-nothing buffer transfer and copying on the three virtuals Read, Write and
 * Seek. TMemoryStream keeps a growable byte vector, TBytesStream reads memory it is handed,
 * THandleStream loops over POSIX read and write, and TFileStream opens its descriptor through
 * openFile and closes it. In a sorted TStringList, the binary search in Find drives AddObject and
 * IndexOf, and SetText and Text carry lines to and from streams and files. TComponent keeps an
 * owner pointer and the owner's child list in step through InsertComponent and RemoveComponent.
 */
#include "platform/rtl/classes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rtl {

// ---- TStream ------------------------------------------------------------------

int64_t TStream::GetSize() {
    // Measured with three seeks: save the position, seek to the end to learn the size, then go
    // back, so the position is unchanged afterwards.
    int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return size;
}

// Streams that can change size override this; the base version always refuses.
void TStream::SetSize(int64_t) { throw EStreamError("Stream size cannot be changed"); }

void TStream::ReadBuffer(void* buffer, int64_t count) {
    // A count of 0 never calls Read, and a negative count always throws. Any short read throws,
    // e.g. asking for 10 bytes with 4 left.
    if (count < 0 || (count != 0 && Read(buffer, count) != count)) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count < 0 || (count != 0 && Write(buffer, count) != count)) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    // Count 0 means the whole source: it is rewound to 0 and its full size is copied, whatever its
    // position was.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    int64_t done = 0;
    // The buffer holds at most 65537 bytes. For count 150000 the loop copies 65537, 65537, then
    // 18926 bytes. For an empty source it holds 1 byte and the loop never runs.
    std::vector<uint8_t> buf(size_t(std::min<int64_t>(count, 1 << 16)) + 1);
    while (done < count) {
        int64_t n = std::min<int64_t>(count - done, int64_t(buf.size()));
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        done += n;
    }
    return done;
}

// ---- TMemoryStream ------------------------------------------------------------

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    // The position may lie past the end, because Seek allows it, so that case reads nothing
    // instead of throwing.
    if (count <= 0 || FPosition >= int64_t(FData.size())) return 0;
    int64_t n = std::min<int64_t>(count, int64_t(FData.size()) - FPosition);
    std::memcpy(buffer, FData.data() + FPosition, size_t(n));
    FPosition += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    // Writing past the end grows the vector, and resize zero-fills any gap. With size 4 and
    // position 10, writing 2 bytes gives size 12 with bytes 4 to 9 zero.
    if (FPosition + count > int64_t(FData.size())) FData.resize(size_t(FPosition + count));
    std::memcpy(FData.data() + FPosition, buffer, size_t(count));
    FPosition += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = origin == TSeekOrigin::soBeginning ? 0
                 : origin == TSeekOrigin::soCurrent  ? FPosition
                                                     : int64_t(FData.size());
    int64_t p = base + offset;
    // Only negative positions are rejected; positions beyond the end are kept.
    if (p < 0) throw EStreamError("Invalid stream position");
    FPosition = p;
    return FPosition;
}

void TMemoryStream::SetSize(int64_t newSize) {
    if (newSize < 0) throw EStreamError("Invalid stream size");
    FData.resize(size_t(newSize));
    // After shrinking, the position is clamped so it does not point past the new end.
    if (FPosition > newSize) FPosition = newSize;
}

void TMemoryStream::LoadFromStream(TStream& s) {
    // The source's current position is ignored: it is rewound and read whole. This stream's
    // position then restarts at 0.
    s.SetPosition(0);
    int64_t n = s.Size();
    FData.resize(size_t(n));
    s.ReadBuffer(FData.data(), n);
    FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(f);
}

// Writes every byte, whatever this stream's position is, at the target's current position.
void TMemoryStream::SaveToStream(TStream& s) { s.WriteBuffer(FData.data(), int64_t(FData.size())); }

void TMemoryStream::SaveToFile(const std::string& fileName) {
    TFileStream f(fileName, fmCreate);
    SaveToStream(f);
}

TStringStream::TStringStream(std::string_view s) {
    Write(s.data(), int64_t(s.size()));
    // Rewound so the first read returns the string's first byte.
    Seek(0, TSeekOrigin::soBeginning);
}

// ---- TBytesStream -------------------------------------------------------------

int64_t TBytesStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || FPosition >= FSize) return 0;
    int64_t n = std::min(count, FSize - FPosition);
    std::memcpy(buffer, FData + FPosition, size_t(n));
    FPosition += n;
    return n;
}

int64_t TBytesStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? FPosition : FSize;
    if (base + offset < 0) throw EStreamError("Invalid stream position");
    FPosition = base + offset;
    return FPosition;
}

// ---- THandleStream / TFileStream ----------------------------------------------

int64_t THandleStream::Read(void* buffer, int64_t count) {
    int64_t done = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    // read may move fewer bytes than asked, so it loops. EINTR retries; any other error returns
    // the bytes already read (0 if none). A return of 0 means end of file.
    while (done < count) {
        ssize_t n = ::read(FHandle, p + done, size_t(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return done ? done : 0;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

int64_t THandleStream::Write(const void* buffer, int64_t count) {
    int64_t done = 0;
    auto* p = static_cast<const uint8_t*>(buffer);
    while (done < count) {
        ssize_t n = ::write(FHandle, p + done, size_t(count - done));
        // A failed write ends the loop with a partial count, which WriteBuffer turns into
        // EWriteError.
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
    int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(FHandle, off_t(offset), whence);
    if (r < 0) throw EStreamError("Invalid stream position");
    return r;
}

void THandleStream::SetSize(int64_t newSize) {
    if (::ftruncate(FHandle, off_t(newSize)) != 0) throw EStreamError("Stream size cannot be changed");
    // ftruncate does not move the file offset, so it is clamped here when the file got shorter
    // than the position.
    if (GetPosition() > newSize) SetPosition(newSize);
}

static int openFile(const std::string& name, uint32_t mode) {
    // fmCreate is tested by equality first. Its low bits are 3, which the switch below would treat
    // as read-only.
    if (mode == fmCreate) return ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    int flags = O_CLOEXEC;
    // Only the low two bits choose the access; share-mode bits are never read.
    switch (mode & 3) {
        case fmOpenWrite: flags |= O_WRONLY; break;
        case fmOpenReadWrite: flags |= O_RDWR; break;
        default: flags |= O_RDONLY; break;
    }
    int fd = ::open(name.c_str(), flags);
    if (fd >= 0) {
        struct stat st;
        // On POSIX a read-only open of a directory succeeds, so it is closed and reported as
        // EISDIR to make the constructor throw.
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            errno = EISDIR;
            return -1;
        }
    }
    return fd;
}

TFileStream::TFileStream(const std::string& fileName, uint32_t mode)
    : THandleStream(openFile(fileName, mode)), FFileName(fileName) {
    if (FHandle < 0) {
        // errno is saved before building the message, because the string and library calls could
        // overwrite it.
        int err = errno;
        if (mode == fmCreate)
            throw EFCreateError("Cannot create file \"" + fileName + "\". " + SysErrorMessage(err));
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + SysErrorMessage(err));
    }
}

TFileStream::~TFileStream() {
    if (FHandle >= 0) ::close(FHandle);
}

// ---- TStringList --------------------------------------------------------------

int TStringList::Compare(std::string_view a, std::string_view b) const {
    // The byte comparison is reduced to -1, 0 or 1, the same range the other path returns.
    if (FCaseSensitive) {
        int c = a.compare(b);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    return AnsiCompareText(a, b);
}

void TStringList::Put(int i, std::string s) {
    check(i);
    // Putting a new string into a sorted list could break its order, so it is refused.
    if (FSorted) throw EStringListError("Operation not allowed on sorted list");
    FItems[size_t(i)].s = std::move(s);
}

int TStringList::AddObject(std::string s, TObject* o) {
    // An unsorted list always appends; Duplicates is not checked.
    if (!FSorted) {
        FItems.push_back({std::move(s), o});
        return Count() - 1;
    }
    int idx;
    if (Find(s, idx)) {
        if (Duplicates == TDuplicates::dupIgnore) return idx;
        if (Duplicates == TDuplicates::dupError) throw EStringListError("String list does not allow duplicates");
        while (idx < Count() && Compare(FItems[size_t(idx)].s, s) == 0) ++idx;
    }
    FItems.insert(FItems.begin() + idx, Item{std::move(s), o});
    return idx;
}

void TStringList::Insert(int i, std::string s) {
    if (FSorted) throw EStringListError("Operation not allowed on sorted list");
    // i equal to Count is allowed and appends.
    if (i < 0 || i > Count()) throw EStringListError(Format("List index out of bounds (%d)", i));
    FItems.insert(FItems.begin() + i, Item{std::move(s), nullptr});
}

void TStringList::Delete(int i) {
    check(i);
    FItems.erase(FItems.begin() + i);
}

int TStringList::IndexOf(std::string_view s) const {
    if (FSorted) {
        int idx;
        return Find(s, idx) ? idx : -1;
    }
    for (size_t i = 0; i < FItems.size(); ++i)
        if (Compare(FItems[i].s, s) == 0) return int(i);
    return -1;
}

bool TStringList::Find(std::string_view s, int& index) const {
    int lo = 0, hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        // After a match it keeps searching left, so index ends at the first equal string.
        // Otherwise lo ends at the insertion point. Finding "d" in a,c,e: lo becomes 2, hi becomes
        // 1, and it returns false with index 2.
        int c = Compare(FItems[size_t(mid)].s, s);
        if (c < 0) lo = mid + 1;
        else {
            hi = mid - 1;
            if (c == 0) found = true;  // keep going left: first of equal strings
        }
    }
    index = lo;
    return found;
}

void TStringList::Sort() {
    // A stable sort keeps strings that compare equal in their previous order.
    std::stable_sort(FItems.begin(), FItems.end(),
                     [this](const Item& a, const Item& b) { return Compare(a.s, b.s) < 0; });
}

void TStringList::Exchange(int a, int b) {
    check(a);
    check(b);
    std::swap(FItems[size_t(a)], FItems[size_t(b)]);
}

void TStringList::SetSorted(bool v) {
    // Sorting happens only on the switch to sorted; switching off keeps the current order.
    if (v && !FSorted) {
        FSorted = true;
        Sort();
    }
    FSorted = v;
}

void TStringList::SetCaseSensitive(bool v) {
    FCaseSensitive = v;
    // Order depends on the comparison mode, so a sorted list is re-sorted.
    if (FSorted) Sort();
}

std::string TStringList::Text() const {
    std::string r;
    // Every line, including the last, ends with '\n'; an empty list gives "".
    for (auto& it : FItems) {
        r += it.s;
        r += '\n';
    }
    return r;
}

void TStringList::SetText(std::string_view text) {
    Clear();
    size_t i = 0;
    while (i < text.size()) {
        size_t j = i;
        while (j < text.size() && text[j] != '\n' && text[j] != '\r') ++j;
        Add(std::string(text.substr(i, j - i)));
        // CR LF counts as one break, and a trailing break adds no empty line. "a\r\nb\n\nc" gives
        // a, b, "" and c.
        if (j < text.size() && text[j] == '\r') ++j;
        if (j < text.size() && text[j] == '\n') ++j;
        i = j;
    }
}

std::string TStringList::CommaText() const {
    std::string r;
    for (size_t i = 0; i < FItems.size(); ++i) {
        if (i) r += ',';
        const std::string& s = FItems[i].s;
        // An item is quoted if it is empty or holds a space, comma or quote, and inner quotes are
        // doubled: he"y becomes "he""y".
        bool quote = s.empty() || s.find_first_of(" ,\"") != std::string::npos;
        if (quote) r += '"' + StringReplaceAll(s, "\"", "\"\"") + '"';
        else r += s;
    }
    return r;
}

std::string TStringList::Names(int i) const {
    const std::string& s = (*this)[i];
    size_t p = s.find('=');
    return p == std::string::npos ? std::string() : s.substr(0, p);
}

int TStringList::IndexOfName(std::string_view name) const {
    for (size_t i = 0; i < FItems.size(); ++i) {
        const std::string& s = FItems[i].s;
        size_t p = s.find('=');
        // Only text before the first '=' is compared, using the list's case mode; entries with no
        // '=' never match.
        if (p != std::string::npos && Compare(std::string_view(s).substr(0, p), name) == 0) return int(i);
    }
    return -1;
}

std::string TStringList::Values(std::string_view name) const {
    int i = IndexOfName(name);
    if (i < 0) return {};
    const std::string& s = FItems[size_t(i)].s;
    // The value is everything after the first '=', so a=b=c has value b=c.
    return s.substr(s.find('=') + 1);
}

void TStringList::SetValue(std::string_view name, std::string_view value) {
    int i = IndexOfName(name);
    std::string entry = std::string(name) + "=" + std::string(value);
    // An empty value deletes the entry. A new entry goes through Add, so a sorted list applies
    // Duplicates.
    if (value.empty()) {
        if (i >= 0) Delete(i);
    } else if (i >= 0) {
        FItems[size_t(i)].s = entry;
    } else {
        Add(entry);
    }
}

void TStringList::LoadFromStream(TStream& s) {
    // Reads from the current position to the end. This differs from TMemoryStream::LoadFromStream,
    // which rewinds.
    int64_t n = s.Size() - s.Position();
    std::string buf(size_t(std::max<int64_t>(n, 0)), '\0');
    if (n > 0) s.ReadBuffer(buf.data(), n);
    SetText(buf);
}

void TStringList::SaveToStream(TStream& s) const {
    std::string t = Text();
    s.WriteBuffer(t.data(), int64_t(t.size()));
}

void TStringList::LoadFromFile(const std::string& fileName) {
    TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(f);
}

void TStringList::SaveToFile(const std::string& fileName) const {
    TFileStream f(fileName, fmCreate);
    SaveToStream(f);
}

void TStringList::Assign(const TStringList& other) {
    if (&other == this) return;
    // Copies strings and object pointers but keeps this list's own Sorted, CaseSensitive and
    // Duplicates. A sorted target is re-sorted, and duplicates are not removed.
    FItems = other.FItems;
    if (FSorted) Sort();
}

// ---- TComponent ---------------------------------------------------------------

TComponent::TComponent(TComponent* owner) {
    // Joining the owner's list means the owner's destructor will delete this component.
    if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
    // Free owned components last-created first, as the class library does.
    while (!FComponents.empty()) {
        // Each child is popped and its owner cleared before delete, so its destructor does not
        // call RemoveComponent on the vector being emptied.
        TComponent* c = FComponents.back();
        FComponents.pop_back();
        c->FOwner = nullptr;
        delete c;
    }
    // Leaving the owner's list stops the owner from deleting this component a second time.
    if (FOwner) FOwner->RemoveComponent(this);
}

TComponent* TComponent::FindComponent(std::string_view name) const {
    // An empty name never matches, not even unnamed components.
    if (name.empty()) return nullptr;
    for (TComponent* c : FComponents)
        if (SameText(c->FName, name)) return c;
    return nullptr;
}

void TComponent::InsertComponent(TComponent* c) {
    // A component moving from another owner leaves that owner's list first, so it has only one
    // owner. Inserting into the same owner moves it to the end.
    if (c->FOwner) c->FOwner->RemoveComponent(c);
    FComponents.push_back(c);
    c->FOwner = this;
}

void TComponent::RemoveComponent(TComponent* c) {
    auto it = std::find(FComponents.begin(), FComponents.end(), c);
    if (it != FComponents.end()) FComponents.erase(it);
    // FOwner is cleared even when c was not in the list.
    c->FOwner = nullptr;
}

}  // namespace rtl

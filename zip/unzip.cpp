#include "zip/unzip.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "platform/rtl/endian.h"
#include "platform/rtl/scope_guard.h"
#include "zip/decoders.h"
#include "zip/wildcard.h"

namespace zip {

namespace {

constexpr int64_t IoBlock = 16000;
constexpr int MaxDiskRequests = 16;
const char* const kZip64 = "Zip64 archives are not supported";
// Why an entry is skipped.
const char* const kOutside = "its name leads outside the destination folder";
const char* const kNoFolder = "its folder cannot be created";
const char* const kWrongPassword = "wrong password";

// The destination refused the data (a full disk): the entry fails.
RTL_EXCEPTION(EDestinationWrite, rtl::Exception);

bool IsUnsafeComponent(std::string_view part) {
    return part == ".." || part.find('\0') != std::string_view::npos;
}

}  // namespace

// ---- construction ----------------------------------------------------------------------------

TQZUnZip::TQZUnZip(rtl::TComponent* owner) : rtl::TComponent(owner) {}

TQZUnZip::~TQZUnZip() {
    try {
        ClearZip();
    } catch (...) {
    }
}

void TQZUnZip::SetZipName(const std::string& given) {
    std::string name = given;
    // Names that differ in case are different archives here.
    if (name == FZipName && !FZipName.empty()) return;
    // A name ending in "?" asks for the archive, unless a file has that very name.
    if (!name.empty() && name.back() == '?' && !rtl::FileExists(name)) {
        name = OnAskForZipFile ? OnAskForZipFile(name.substr(0, name.size() - 1)) : std::string();
        if (name.empty()) throw EUserCanceled("User canceled setting zip file name.");
        if (name == FZipName) return;
    }
    FStream.reset();
    DropLists();
    FStamp = TFileStamp();
    FEndCentral.Clear();
    FRebuilt = false;
    FExtraBytes = 0;
    FCurrentVolume = 0;
    FNumVolumes = 1;
    FZipName = name;
}

void TQZUnZip::DropLists() {
    FLost.clear();
    FCut.clear();
    FRepairLosses.clear();
    FBadLocal.clear();
    FEntryDamage.clear();
    FLocalDamage.clear();
    FLocalNames.clear();
    FCentralAt.clear();
    FCentralNames.clear();
    FDamage.clear();
    FSortedView.reset();
    FList.reset();
    FView = nullptr;
}

void TQZUnZip::ReadDirectory() {
    OpenZipFile();
    CloseZipFile();
}

void TQZUnZip::OpenStream() {
    if (!FStream) FStream = std::make_unique<TLFNFileStream>(FZipName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
}

void TQZUnZip::OpenZipFile() {
    OpenStream();
    if (!FList || !(FileStampOf(FZipName) == FStamp)) {
        try {
            ReadCentralDirectory();
        } catch (...) {
            DropLists();
            if (!KeepZipOpen) FStream.reset();
            throw;
        }
    }
}

void TQZUnZip::CloseZipFile() {
    if (!KeepZipOpen) FStream.reset();
}

void TQZUnZip::ClearZip() {
    FStream.reset();
    DropLists();
    FEndCentral.Clear();
    FRebuilt = false;
    FExtraBytes = 0;
    FStamp = TFileStamp();
    FNumVolumes = 1;
    FCurrentVolume = 0;
    SetMultiMode(TMultiMode::mmNone);
    FZipName.clear();
}

// ---- directory ----------------------------------------------------------------------------------

rtl::TStream* TQZUnZip::NextDiskStream() {
    AskForDisk(FCurrentVolume + 2);
    return FStream.get();
}

void TQZUnZip::ReadCentralDirectory() {
    FStamp = FileStampOf(FZipName);
    DropLists();
    FRebuilt = false;
    FExtraBytes = 0;
    OpenStream();

    bool rebuild = false;
    if (FEndCentral.FindEndCentral(*FStream)) {
        // Counts of 0xFFFF and offsets of 0xFFFFFFFF hand over to Zip64 records only when
        // the Zip64 locator stands in front of the end record; otherwise they are numbers
        // (an archive of exactly 65535 entries), and a count the records do not bear out is
        // damage.
        if (FEndCentral.RecordOffset >= 20) {
            uint8_t sig[4];
            FStream->Seek(FEndCentral.RecordOffset - 20, rtl::TSeekOrigin::soBeginning);
            if (FStream->Read(sig, 4) == 4 && rtl::LoadLE32(sig) == Zip64LocatorSig) throw EBadZipFile(kZip64);
        }
        FCurrentVolume = FEndCentral.ThisDisk;
        // No removable drives here: a set of volumes is a set of block files.
        SetMultiMode(FEndCentral.ThisDisk != 0 ? TMultiMode::mmBlocks : TMultiMode::mmNone);
        if (FEndCentral.TotalEntries > 0) {
            if (MultiMode() != TMultiMode::mmNone && FEndCentral.CentralStartDisk != FCurrentVolume)
                AskForDisk(FEndCentral.CentralStartDisk + 1);
            uint8_t sig[4];
            FStream->Seek(FEndCentral.CentralOffset, rtl::TSeekOrigin::soBeginning);
            if (FStream->Read(sig, 4) == 4 && rtl::LoadLE32(sig) == CentralHeaderSig) {
                FStream->Seek(-4, rtl::TSeekOrigin::soCurrent);
            } else if (MultiMode() == TMultiMode::mmNone && (FExtraBytes = ProgramInFront()) > 0) {
                // Read where it stands; every offset it gives counts that much further on.
                FEndCentral.CentralOffset += uint32_t(FExtraBytes);
                FStream->Seek(FEndCentral.CentralOffset, rtl::TSeekOrigin::soBeginning);
            } else {
                rebuild = true;
            }
        }
    } else {
        TIncompleteZipMode mode = IncompleteZipMode;
        if (OnInCompleteZip) OnInCompleteZip(this, mode);
        if (mode == TIncompleteZipMode::izAssumeMulti) {
            ClearZip();
            throw EIncompleteZip("Incomplete Zip File");
        }
        rebuild = true;
    }
    if (rebuild && !RebuildDirectory()) {
        ClearZip();
        throw EBadZipFile("Not a valid zip file!");
    }
    if (!FList) {
        FList = std::make_unique<TSortedZip>(dupError, true);
        FView = FList.get();
    }

    bool multi = MultiMode() != TMultiMode::mmNone && !FRebuilt;
    TNextDiskFunc next;
    if (multi) next = [this] { return NextDiskStream(); };
    std::vector<std::unique_ptr<TZipHeaderInfo>> records;
    std::vector<std::string> raw;
    for (int i = 0; i < FEndCentral.TotalEntries; ++i) {
        auto e = std::make_unique<TZipHeaderInfo>();
        std::string name;
        if (!e->ReadCentralHeader(*FStream, next, &name)) break;
        if (e->HasZip64Markers()) throw EBadZipFile(kZip64);
        if (multi && e->HasComment()) {
            // The volume may be gone when the comment is wanted later.
            FStream->Seek(-int64_t(e->FileCommentLength), rtl::TSeekOrigin::soCurrent);
            std::string c(e->FileCommentLength, '\0');
            int64_t got = FStream->Read(c.data(), int64_t(c.size()));
            c.resize(size_t(std::max<int64_t>(got, 0)));
            e->SetFileComment(c);
        }
        // Found whole at its shift, so every offset fits.
        e->RelativeOffsetOfLocalHeader += uint32_t(FExtraBytes);
        records.push_back(std::move(e));
        raw.push_back(std::move(name));
    }
    if (!FRebuilt) {
        FDamage = CountDamage(int(records.size()));
        if (!multi) {
            FCentralAt.reserve(records.size());
            for (const auto& e : records) FCentralAt.push_back(e->CentralOffset);
            FCentralNames = std::move(raw);
        }
        // Volumes cannot be scanned as one file: their damage is only told. A repair reads
        // the local headers now (a directory that is not theirs is rebuilt from them); a
        // plain reading leaves them to the operations that read them anyway.
        if (!multi && IncompleteZipMode == TIncompleteZipMode::izAssumeBad) {
            std::vector<const TZipHeaderInfo*> entries;
            entries.reserve(records.size());
            for (const auto& e : records) entries.push_back(e.get());
            std::vector<TLocalFacts> facts;
            if (FDamage.empty()) {
                facts = ReadLocalFacts(entries);
                FDamage = LocalDamage(entries, facts);
            }
            if (!FDamage.empty()) {
                // The records' names go with them to the rebuilt list.
                raw = std::move(FCentralNames);
                FDamagedRecords = &records;
                FDamagedNames = &raw;
                rtl::ScopeGuard dropRecords([this] { FDamagedRecords = nullptr; FDamagedNames = nullptr; });
                if (!RebuildDirectory()) {
                    ClearZip();
                    throw EBadZipFile("Not a valid zip file!");
                }
            } else {
                TakeLocalFacts(entries, facts);
            }
        }
    }
    if (FRebuilt) {
        MergeCentral(records, raw);
    } else {
        for (auto& e : records) FList->Add(e.release());
    }
    if (multi && FEndCentral.ZipCommentLength > 0) {
        if (FCurrentVolume != FEndCentral.ThisDisk) AskForDisk(FEndCentral.ThisDisk + 1);
        FEndCentral.SetLoadedComment(ReadCommentAt(FEndCentral.ZipCommentOffset, false, FEndCentral.ZipCommentLength));
    }
    FNumVolumes = FEndCentral.ThisDisk + 1;
    FCurrentVolume = FEndCentral.ThisDisk;
    // The stamp of the file now open, so that an unchanged archive is not read again.
    if (!multi) FStamp = FileStampOf(FZipName);
    BuildView();
}

int64_t TQZUnZip::ProgramInFront() {
    // The directory's stated offset counts from the archive's own start: it then stands right
    // in front of the end record, as many bytes further on as the program in front takes.
    const int64_t start = FEndCentral.RecordOffset - int64_t(FEndCentral.CentralSize);
    const int64_t shift = start - int64_t(FEndCentral.CentralOffset);
    if (shift <= 0 || start > int64_t(UINT32_MAX)) return 0;
    // Whole: every record it counts, read in turn, ends exactly at the end record, and each
    // one's local header stands before the directory at the same shift.
    int64_t at = start;
    for (int i = 0; i < FEndCentral.TotalEntries; ++i) {
        uint8_t r[CentralHeaderSize];
        if (FStream->ReadAt(at, r, sizeof r) != int64_t(sizeof r) || rtl::LoadLE32(r) != CentralHeaderSig) return 0;
        at += CentralHeaderSize + int64_t(rtl::LoadLE16(r + 28)) + rtl::LoadLE16(r + 30) + rtl::LoadLE16(r + 32);
        if (at > FEndCentral.RecordOffset) return 0;
        const int64_t local = int64_t(rtl::LoadLE32(r + 42)) + shift;
        uint8_t sig[4];
        if (local + LocalHeaderSize > start || FStream->ReadAt(local, sig, 4) != 4 || rtl::LoadLE32(sig) != LocalHeaderSig)
            return 0;
    }
    return at == FEndCentral.RecordOffset ? shift : 0;
}

const char* const kDamagedDirectory = "The central directory is damaged: ";

std::string TQZUnZip::CountDamage(int read) {
    int total = FEndCentral.TotalEntries;
    if (read < total) return rtl::Format("%s%d of %d entries could be read", kDamagedDirectory, read, total);
    if (MultiMode() != TMultiMode::mmNone) return {};
    // A record behind the last one counted: the end record's count is wrong, and the
    // entries beyond it would go unseen.
    uint8_t sig[4];
    FStream->Seek(read > 0 ? FStream->GetPosition() : int64_t(FEndCentral.CentralOffset), rtl::TSeekOrigin::soBeginning);
    if (FStream->Read(sig, 4) == 4 && rtl::LoadLE32(sig) == CentralHeaderSig)
        return rtl::Format("%smore entries follow the %d its end record counts", kDamagedDirectory, total);
    return {};
}

const std::string* TQZUnZip::CentralName(const TZipHeaderInfo& e) const {
    auto at = std::lower_bound(FCentralAt.begin(), FCentralAt.end(), e.CentralOffset);
    if (at == FCentralAt.end() || *at != e.CentralOffset) return nullptr;
    return &FCentralNames[size_t(at - FCentralAt.begin())];
}

std::vector<TQZUnZip::TLocalFacts> TQZUnZip::ReadLocalFacts(const std::vector<const TZipHeaderInfo*>& entries) {
    std::vector<TLocalFacts> facts(entries.size());
    int64_t size = FStream->Size();
    // Headers are read in blocks, so that the small entries of a large archive cost few reads.
    constexpr size_t Block = 65536;
    std::vector<uint8_t> block(Block);
    int64_t blockStart = 0, blockLen = 0;
    // The bytes at..at+n, or as many of them as the file has; answers how many.
    auto fetch = [&](int64_t at, size_t n, const uint8_t*& p) -> size_t {
        if (at < blockStart || at + int64_t(n) > blockStart + blockLen) {
            if (block.size() < n) block.resize(n);
            blockStart = at;
            blockLen = FStream->ReadAt(at, block.data(), int64_t(block.size()));
        }
        p = block.data() + (at - blockStart);
        return size_t(std::clamp<int64_t>(blockStart + blockLen - at, 0, int64_t(n)));
    };
    // Two records on one header: in archive order they stand side by side.
    std::unordered_set<uint32_t> offsets;
    bool ordered = true;
    for (size_t k = 0; k < entries.size(); ++k) {
        const TZipHeaderInfo& e = *entries[k];
        TLocalFacts& f = facts[k];
        uint32_t at = e.RelativeOffsetOfLocalHeader;
        bool twice = false;
        if (k > 0) {
            uint32_t before = entries[k - 1]->RelativeOffsetOfLocalHeader;
            if (ordered && at < before) {
                ordered = false;
                for (size_t i = 0; i < k; ++i) offsets.insert(entries[i]->RelativeOffsetOfLocalHeader);
            }
            twice = ordered ? at == before : !offsets.insert(at).second;
        } else {
            offsets.clear();
        }
        if (twice) {
            f.Why = "another record names the same local header";
            continue;
        }
        if (int64_t(at) + LocalHeaderSize > size) {
            f.Why = "its local header would lie beyond the end of the file";
            continue;
        }
        const uint8_t* local = nullptr;
        size_t n = fetch(at, LocalHeaderSize, local);
        if (n < LocalHeaderSize || rtl::LoadLE32(local) != LocalHeaderSig) {
            f.Why = "there is no local header at its offset";
            continue;
        }
        size_t lengths = size_t(rtl::LoadLE16(local + 26)) + rtl::LoadLE16(local + 28);
        n = fetch(at, LocalHeaderSize + lengths, local);
        std::string_view bytes(reinterpret_cast<const char*>(local), n);
        // A rebuilt entry's name is its local header's own.
        const std::string* name = CentralName(e);
        std::string_view stored = name ? std::string_view(*name) : bytes.substr(LocalHeaderSize, rtl::LoadLE16(local + 26));
        std::string why = LocalHeaderMismatch(bytes, e, stored);
        if (why.rfind("its local header disagrees", 0) == 0) f.Disagrees = true;
        else if (!why.empty()) {
            f.Why = why;
            continue;
        }
        f.Flags = rtl::LoadLE16(local + 6);
        f.Method = rtl::LoadLE16(local + 8);
        f.Crc = rtl::LoadLE32(local + 14);
        f.CompressedSize = rtl::LoadLE32(local + 18);
        f.UncompressedSize = rtl::LoadLE32(local + 22);
        f.ExtraLength = rtl::LoadLE16(local + 28);
        f.DataStart = int64_t(at) + LocalHeaderSize + lengths;
    }
    return facts;
}

std::string TQZUnZip::LocalDamage(const std::vector<const TZipHeaderInfo*>& entries, const std::vector<TLocalFacts>& facts) {
    std::string first;
    int bad = 0;
    for (size_t k = 0; k < entries.size(); ++k) {
        if (facts[k].Why.empty()) continue;
        const TZipHeaderInfo& e = *entries[k];
        FBadLocal.insert(&e);
        if (bad++ == 0)
            first = rtl::Format("%sthe record of %s at offset %u: %s", kDamagedDirectory, e.FullName().c_str(),
                                unsigned(e.RelativeOffsetOfLocalHeader), facts[k].Why.c_str());
    }
    if (bad > 1) first += rtl::Format(" (and %d more)", bad - 1);
    return first;
}

void TQZUnZip::MergeCentral(std::vector<std::unique_ptr<TZipHeaderInfo>>& records, const std::vector<std::string>& raw) {
    std::unique_ptr<TDecodeBuffers> buffers;
    std::vector<size_t> unseen;
    std::unordered_set<const TZipHeaderInfo*> matched, contradicted;
    for (size_t k = 0; k < records.size(); ++k) {
        TZipHeaderInfo* e = records[k].get();
        int index;
        if (!FList->Find(e, index)) {
            unseen.push_back(k);
            continue;
        }
        TZipHeaderInfo* old = FList->Items(index);
        matched.insert(old);
        auto local = FLocalNames.find(old);
        if (local != FLocalNames.end() && !SameStoredName(local->second, raw[k])) {
            // One of the two names is damaged, and nothing tells which.
            contradicted.insert(old);
            FRepairLosses.push_back(rtl::Format("Lost: the entry at offset %u is %s in the central directory, %s in its local header",
                                                unsigned(old->RelativeOffsetOfLocalHeader), e->FullName().c_str(),
                                                old->FullName().c_str()));
            continue;
        }
        // A record of another method is not this entry's.
        if (old->CompressionMethod != e->CompressionMethod) continue;
        uint32_t localOffset = old->RelativeOffsetOfLocalHeader;
        bool lost = FLost.count(old) > 0 || FCut.count(old) > 0;
        TZipHeaderInfo found = *old;
        old->Assign(*e);
        old->RelativeOffsetOfLocalHeader = localOffset;
        if (lost) {
            // The central record knows the sizes that the local header left open.
            FLost.erase(old);
            FCut.erase(old);
        } else {
            // Where the two differ the data decides; where it cannot, what the local header
            // and the data gave stands against the record.
            TClaim record{e->CompressionMethod, e->CRC32, e->CompressedSize, e->UncompressedSize};
            TClaim local{found.CompressionMethod, found.CRC32, found.CompressedSize, found.UncompressedSize};
            int64_t dataStart = int64_t(localOffset) + found.LocalSize();
            std::optional<TClaim> decided;
            if (local != record) decided = DataDecides(record, local, dataStart, buffers);
            if (decided) {
                old->Flags = DecidedFlags(old->Flags, found.Flags, record, *decided, dataStart);
            } else {
                decided = local;
                old->Flags = uint16_t((old->Flags & ~0x000F) | (found.Flags & 0x000F));
            }
            old->CRC32 = decided->Crc;
            old->CompressedSize = decided->CompressedSize;
            old->UncompressedSize = decided->UncompressedSize;
        }
    }
    if (unseen.empty()) return;
    // Records whose local header the rebuild never reached (a damaged header in front hid
    // it): each whose header is its own is read as a reading without repair reads it, the
    // others are lost, and said so. A record of a name that the rebuild read elsewhere, in
    // an entry no other record names, only gave the wrong offset.
    auto slashed = [](std::string name) {
        std::replace(name.begin(), name.end(), '\\', '/');
        return name;
    };
    std::unordered_multiset<std::string> read;
    for (const auto& [entry, name] : FLocalNames)
        if (!matched.count(entry)) read.insert(slashed(name));
    FCentralAt.clear();
    FCentralNames.clear();
    std::vector<const TZipHeaderInfo*> entries;
    std::vector<size_t> which;
    for (size_t k : unseen) {
        if (auto elsewhere = read.find(slashed(raw[k])); elsewhere != read.end()) {
            read.erase(elsewhere);
            continue;
        }
        which.push_back(k);
        entries.push_back(records[k].get());
        FCentralAt.push_back(records[k]->CentralOffset);
        FCentralNames.push_back(raw[k]);
    }
    std::vector<TLocalFacts> facts = ReadLocalFacts(entries);
    TakeLocalFacts(entries, facts);
    for (size_t i = 0; i < entries.size(); ++i) {
        auto& e = records[which[i]];
        const TLocalFacts& f = facts[i];
        std::string why = f.Why;
        int index = 0;
        if (why.empty() && FList->Find(e.get(), index)) why = "another entry starts there";
        if (why.empty()) {
            // Its header and data must lie between the entries the rebuild found.
            int64_t start = e->RelativeOffsetOfLocalHeader, end = f.DataStart + int64_t(e->CompressedSize);
            for (; index > 0; --index) {
                TZipHeaderInfo* before = FList->Items(index - 1);
                if (int64_t(before->RelativeOffsetOfLocalHeader) + before->LocalSize() + int64_t(before->CompressedSize) <= start)
                    break;
                if (!contradicted.count(before)) {
                    why = "the entry before runs into it";
                    break;
                }
                // An entry whose name its record contradicts (said lost) and whose data runs
                // into a header that is its record's own: that entry's header is the damaged one.
                FLocalNames.erase(before);
                FLost.erase(before);
                FCut.erase(before);
                FList->Delete(index - 1);
            }
            if (index < FList->Count() && int64_t(FList->Items(index)->RelativeOffsetOfLocalHeader) < end)
                why = "it runs into the entry behind it";
        }
        if (!why.empty()) {
            FRepairLosses.push_back(rtl::Format("Lost: %s, whose central record places it at offset %u: %s",
                                                e->FullName().c_str(), unsigned(e->RelativeOffsetOfLocalHeader), why.c_str()));
            continue;
        }
        FList->Add(e.release());
    }
}

namespace {

// What stands at a position of a damaged archive: a record, the file's end, or neither.
enum class TRecord { None, FileEnd, Local, Central, End };
struct TRecordAt {
    TRecord Kind = TRecord::None;
    // All of it lies inside the file (for a local header whose sizes it gives, its data
    // too); otherwise the file's end cuts it.
    bool Whole = false;
};

// Version numbers of the format go up to 6.3; a header claiming more is not one.
bool PlausibleVersion(uint16_t v) { return (v & 0xFF) <= 63; }

// followed: a local header with its sizes must have a record (or the file's end) behind its
// data too.
TRecordAt RecordAt(rtl::TStream& s, int64_t pos, int64_t size, bool followed = false) {
    if (pos >= size) return pos == size ? TRecordAt{TRecord::FileEnd, true} : TRecordAt{};
    uint8_t r[CentralHeaderSize];
    s.Seek(pos, rtl::TSeekOrigin::soBeginning);
    size_t avail = size_t(std::max<int64_t>(s.Read(r, sizeof r), 0));
    if (avail < 4) {
        // A signature cut by the file's end.
        static const uint8_t sigs[3][4] = {{'P', 'K', 3, 4}, {'P', 'K', 1, 2}, {'P', 'K', 5, 6}};
        static const TRecord kinds[3] = {TRecord::Local, TRecord::Central, TRecord::End};
        for (int k = 0; k < 3; ++k)
            if (std::memcmp(r, sigs[k], avail) == 0) return {kinds[k], false};
        return {};
    }
    switch (rtl::LoadLE32(r)) {
        case LocalHeaderSig: {
            if (avail < LocalHeaderSize) return {TRecord::Local, false};
            uint16_t nameLength = rtl::LoadLE16(r + 26);
            if (!PlausibleVersion(rtl::LoadLE16(r + 4)) || nameLength == 0) return {};
            int64_t end = pos + LocalHeaderSize + nameLength + rtl::LoadLE16(r + 28);
            if (rtl::LoadLE16(r + 6) & FlagDataDescriptor) return {TRecord::Local, end <= size};
            // With its sizes given, a record must follow its data as well.
            end += rtl::LoadLE32(r + 18);
            if (end > size) return {TRecord::Local, false};
            if (!followed) return {TRecord::Local, true};
            TRecordAt after = RecordAt(s, end, size, false);
            return after.Kind == TRecord::None ? TRecordAt{} : TRecordAt{TRecord::Local, true};
        }
        case CentralHeaderSig: {
            if (avail < CentralHeaderSize) return {TRecord::Central, false};
            uint16_t nameLength = rtl::LoadLE16(r + 28);
            if (!PlausibleVersion(rtl::LoadLE16(r + 6)) || nameLength == 0) return {};
            int64_t end = pos + CentralHeaderSize + nameLength + rtl::LoadLE16(r + 30) + rtl::LoadLE16(r + 32);
            return {TRecord::Central, end <= size};
        }
        case EndCentralSig:
            if (avail < EndCentralRecordSize) return {TRecord::End, false};
            return {TRecord::End, pos + EndCentralRecordSize + rtl::LoadLE16(r + 20) <= size};
        default: return {};
    }
}

std::string CutHeaderText(int64_t at) {
    return rtl::Format("Lost: the local header of an entry at offset %lld is cut", static_cast<long long>(at));
}

}  // namespace

void TQZUnZip::TakeLocalFacts(const std::vector<const TZipHeaderInfo*>& entries, const std::vector<TLocalFacts>& facts) {
    int64_t size = FStream->Size();
    std::unique_ptr<TDecodeBuffers> buffers;
    for (size_t k = 0; k < entries.size(); ++k) {
        const TLocalFacts& f = facts[k];
        if (!f.Why.empty() || !f.Disagrees) continue;
        auto& e = const_cast<TZipHeaderInfo&>(*entries[k]);
        TClaim record{e.CompressionMethod, e.CRC32, e.CompressedSize, e.UncompressedSize};
        // A header whose CRC and sizes follow the data claims only its method.
        bool sized = !(f.Flags & FlagDataDescriptor);
        TClaim local = sized ? TClaim{f.Method, f.Crc, f.CompressedSize, f.UncompressedSize}
                             : TClaim{f.Method, record.Crc, record.CompressedSize, record.UncompressedSize};
        if (auto decided = DataDecides(record, local, f.DataStart, buffers)) {
            e.Flags = DecidedFlags(e.Flags, f.Flags, record, *decided, f.DataStart);
            e.CompressionMethod = decided->Method;
            e.CRC32 = decided->Crc;
            e.CompressedSize = decided->CompressedSize;
            e.UncompressedSize = decided->UncompressedSize;
            continue;
        }
        // The data cannot tell (encrypted, of a method not judged here, or damaged itself):
        // the record stands, as for a reading without repair, unless only the local header's
        // size is followed by a record or a descriptor of its own; a header of zeros never is.
        auto fits = [&](const TClaim& c) {
            return RecordAt(*FStream, f.DataStart + int64_t(c.CompressedSize), size).Kind != TRecord::None ||
                   DescriptorFollows(f.DataStart, c);
        };
        if (sized && !local.Blank() && local != record && fits(local) && !fits(record)) {
            e.CompressionMethod = f.Method;
            e.Flags = uint16_t((e.Flags & ~0x000F) | (f.Flags & 0x000F));
            e.CRC32 = f.Crc;
            e.CompressedSize = f.CompressedSize;
            e.UncompressedSize = f.UncompressedSize;
        } else if ((e.Flags ^ f.Flags) & FlagDataDescriptor) {
            e.Flags = uint16_t((e.Flags & ~FlagDataDescriptor) | (DescriptorFollows(f.DataStart, record) ? FlagDataDescriptor : 0));
        }
    }
}

int64_t TQZUnZip::NextRecord(int64_t pos, int64_t size) {
    uint8_t buf[8192];
    // Records mostly stand close by: the blocks grow from small ones, so that the bytes
    // read stay in proportion to the distance scanned.
    int64_t want = 256;
    int64_t at = pos + 1;
    while (at < size) {
        FStream->Seek(at, rtl::TSeekOrigin::soBeginning);
        int64_t n = FStream->Read(buf, want);
        want = std::min<int64_t>(want * 2, sizeof buf);
        if (n <= 0) break;
        LetMessagesThrough();
        for (int64_t i = 0; i < n; ++i) {
            if (buf[i] != 'P' || (i + 1 < n && buf[i + 1] != 'K')) continue;
            TRecordAt r = RecordAt(*FStream, at + i, size);
            if (r.Kind != TRecord::None && r.Kind != TRecord::FileEnd) return at + i;
        }
        // A signature across the block's end is looked at again with the next block.
        at += std::max<int64_t>(n - 3, 1);
    }
    return size;
}

int64_t TQZUnZip::SkipToRecord(int64_t pos, int64_t size) {
    int64_t found = NextRecord(pos, size);
    LoseBytes(pos, found);
    return found;
}

void TQZUnZip::LoseBytes(int64_t from, int64_t to) {
    FRepairLosses.push_back(rtl::Format("Lost: %lld bytes at offset %lld belong to no entry that could be read",
                                        static_cast<long long>(to - from), static_cast<long long>(from)));
}

// The places where a data descriptor could end the data of an entry, found by one scan of
// the file that every search of a rebuild shares, so that no byte is scanned twice however
// many entries have no end to be found. A place is kept for the data start that its size
// field points back to, when a local header gives that start: a descriptor with its
// signature (for any data), or without it where compressed and uncompressed size agree (for
// stored data, whose CRC must then match). The CRC of any stretch of data follows from the
// running CRC at its two ends.
struct TQZUnZip::TEndIndex {
    struct TPlace {
        int64_t At;
        bool Signed;
        uint32_t Crc, CompressedSize, UncompressedSize;
        uint32_t CrcBefore;  // CRC of the scanned bytes before At
    };
    explicit TEndIndex(int64_t from) : Scanned(from), From(from) {}
    int64_t Scanned;             // bytes before this are scanned
    int64_t From;
    uint32_t Running = 0xFFFFFFFF;  // CRC register of [From, Scanned)
    // Data starts that local headers give, not yet reached by the scan.
    std::vector<int64_t> Ahead;  // a min-heap
    // CRC of the scanned bytes before each data start reached.
    std::unordered_map<int64_t, uint32_t> CrcAt;
    std::unordered_map<int64_t, std::vector<TPlace>> ByStart;
};

void TQZUnZip::ScanForEnds(int64_t until) {
    TEndIndex& x = *FEndIndex;
    int64_t size = FStream->Size();
    until = std::min(until, size);
    // Blocks overlap by the longest thing looked at (a local header's fixed part).
    constexpr int64_t Block = 65536, Tail = LocalHeaderSize;
    std::vector<uint8_t> buf;
    while (x.Scanned < until) {
        int64_t start = x.Scanned;
        int64_t want = std::min<int64_t>(Block + Tail, size - start);
        buf.resize(size_t(want));
        FStream->Seek(start, rtl::TSeekOrigin::soBeginning);
        int64_t got = std::max<int64_t>(FStream->Read(buf.data(), want), 0);
        if (got <= 0) {
            x.Scanned = size;
            break;
        }
        LetMessagesThrough();
        // The last block takes everything; others stop short of the overlap.
        int64_t end = start + got >= size ? got : std::max<int64_t>(got - Tail, 1);
        const uint8_t* b = buf.data();
        for (int64_t i = 0; i < end; ++i) {
            int64_t p = start + i;
            while (!x.Ahead.empty() && x.Ahead.front() <= p) {
                int64_t d = x.Ahead.front();
                std::pop_heap(x.Ahead.begin(), x.Ahead.end(), std::greater<>());
                x.Ahead.pop_back();
                if (d == p) x.CrcAt.emplace(d, ~x.Running);
            }
            int64_t avail = got - i;
            if (avail >= 4 && b[i] == 'P' && b[i + 1] == 'K') {
                uint32_t sig = rtl::LoadLE32(b + i);
                if (sig == LocalHeaderSig && avail >= LocalHeaderSize) {
                    int64_t d = p + LocalHeaderSize + rtl::LoadLE16(b + i + 26) + rtl::LoadLE16(b + i + 28);
                    if (d < size && !x.CrcAt.count(d)) {
                        x.Ahead.push_back(d);
                        std::push_heap(x.Ahead.begin(), x.Ahead.end(), std::greater<>());
                    }
                } else if (sig == DataDescriptorSig && avail >= 16) {
                    uint32_t n = rtl::LoadLE32(b + i + 8);
                    if (auto c = x.CrcAt.find(p - int64_t(n)); c != x.CrcAt.end())
                        x.ByStart[c->first].push_back({p, true, rtl::LoadLE32(b + i + 4), n, rtl::LoadLE32(b + i + 12), ~x.Running});
                }
            }
            if (avail >= 12 && rtl::LoadLE32(b + i + 4) == rtl::LoadLE32(b + i + 8)) {
                uint32_t n = rtl::LoadLE32(b + i + 4);
                if (auto c = x.CrcAt.find(p - int64_t(n)); c != x.CrcAt.end())
                    x.ByStart[c->first].push_back({p, false, rtl::LoadLE32(b + i), n, n, ~x.Running});
            }
            x.Running = UpdateCRC32(b[i], x.Running);
        }
        x.Scanned = start + end;
    }
}

bool TQZUnZip::RebuildDirectory() {
    FRebuilt = true;
    DropLists();
    int64_t start = rtl::SameText(rtl::ExtractFileExt(FZipName), ".EXE") ? 14000 : 0;
    FStream->Seek(start, rtl::TSeekOrigin::soBeginning);
    static const uint8_t sig[4] = {'P', 'K', 3, 4};
    int matched = 0;
    uint8_t buf[8192];
    bool found = false;
    int64_t pos = start;
    while (!found) {
        int64_t n = FStream->Read(buf, sizeof buf);
        if (n <= 0) break;
        for (int64_t i = 0; i < n; ++i) {
            if (buf[i] == sig[matched])
                ++matched;
            else
                matched = buf[i] == sig[0] ? 1 : 0;
            if (matched == 4) {
                pos += i + 1 - 4;
                found = true;
                break;
            }
        }
        if (!found) pos += n;
    }
    if (!found) return false;
    if (pos > start) {
        // A self-extractor's program stands in front of its entries; anything else there
        // was an entry whose header is gone.
        uint8_t magic[4] = {};
        FStream->Seek(0, rtl::TSeekOrigin::soBeginning);
        FStream->Read(magic, sizeof magic);
        if (std::memcmp(magic, "MZ", 2) != 0 && std::memcmp(magic, "\x7F" "ELF", 4) != 0) LoseBytes(start, pos);
    }
    FList = std::make_unique<TSortedZip>(dupError, true);
    FView = FList.get();
    int64_t size = FStream->Size();
    std::unique_ptr<TDecodeBuffers> buffers;
    TEndIndex ends(pos);
    FEndIndex = &ends;
    rtl::ScopeGuard dropIndex([this] { FEndIndex = nullptr; });
    // The entry just before, when its end was found from its data.
    struct {
        TZipHeaderInfo* Entry = nullptr;
        TZipHeaderInfo Local;
        int64_t DataStart = 0, End = 0;
    } previous;
    // The damaged directory's records by the offset of their local header, when needed.
    std::unordered_multimap<int64_t, size_t> recordAt;
    // Every byte from the first local header on is an entry's, the directory's, or reported lost.
    while (pos < size) {
        auto e = std::make_unique<TZipHeaderInfo>();
        FStream->Seek(pos, rtl::TSeekOrigin::soBeginning);
        if (!e->ReadLocalHeader(*FStream)) {
            TRecordAt r = RecordAt(*FStream, pos, size);
            if (r.Kind == TRecord::Local) {
                FRepairLosses.push_back(CutHeaderText(pos));
                break;
            }
            // The directory (whole or cut) ends the entries.
            if (r.Kind == TRecord::Central || r.Kind == TRecord::End) break;
            pos = SkipToRecord(pos, size);
            continue;
        }
        // Sizes kept in a Zip64 field are not read, as in the central directory.
        if (e->HasZip64Markers()) throw EBadZipFile(kZip64);
        int64_t dataStart = pos + e->LocalSize();
        if (dataStart > size) {
            FRepairLosses.push_back(CutHeaderText(pos));
            break;
        }
        // The stored name and the extra field: without a central record no host is known,
        // so what the bytes themselves say decides how the name is read.
        std::string raw(size_t(e->FileNameLength + e->ExtraFieldLength), '\0');
        FStream->Seek(pos + LocalHeaderSize, rtl::TSeekOrigin::soBeginning);
        raw.resize(size_t(std::max<int64_t>(FStream->Read(raw.data(), int64_t(raw.size())), 0)));
        std::string_view stored = std::string_view(raw).substr(0, e->FileNameLength);
        std::string_view extra = std::string_view(raw).substr(e->FileNameLength);
        bool ascii = std::all_of(stored.begin(), stored.end(), [](char c) { return uint8_t(c) < 0x80; });
        bool backslash = stored.find('\\') != std::string_view::npos;
        if (!(e->Flags & FlagUtf8) && e->TakeUnicodePath(extra, stored)) {
            // Info-ZIP's Unicode path field holds the UTF-8 name beside one in another code page.
        } else if (ExtraField(extra, 0x7875) || ExtraField(extra, 0x7855) || ExtraField(extra, 0x000d) ||
                   (!ascii && !(e->Flags & FlagUtf8) && IsValidUtf8(stored)) ||
                   (backslash && (ascii || (e->Flags & FlagUtf8)))) {
            // Owner fields only a Unix archiver writes, or UTF-8 that OEM text is hardly ever
            // valid as: the name is read as the central record of a Unix host would have it
            // read. So is a backslash in a name that is not OEM text: archivers on DOS and
            // Windows keep to "/" between folders, as the format wants.
            e->VersionMadeBy = uint16_t(3 << 8 | (e->VersionNeeded & 0xFF));
            e->SetStoredName(stored);
        }
        int64_t next = dataStart + e->CompressedSize;
        if (e->HasDataDescriptor()) {
            if (!buffers) buffers = std::make_unique<TDecodeBuffers>();
            TZipHeaderInfo local = *e;
            next = FindEntryEnd(*e, dataStart, *buffers);
            if (next < 0 && previous.Entry) {
                // The end taken for the entry before may have been a descriptor-like run in
                // its data, followed by what only looked like this header: the one before
                // ends further on, or this entry is lost.
                TZipHeaderInfo again = previous.Local;
                int64_t end = FindEntryEnd(again, previous.DataStart, *buffers, previous.End);
                if (end >= 0) {
                    previous.Entry->CRC32 = again.CRC32;
                    previous.Entry->CompressedSize = again.CompressedSize;
                    previous.Entry->UncompressedSize = again.UncompressedSize;
                    previous.End = pos = end;
                    continue;
                }
            }
            if (next < 0) {
                // Lost, and named so; the scan goes on at the next record behind its start.
                FLost.insert(e.get());
                FLocalNames.emplace(e.get(), std::string(stored));
                FList->Add(e.release());
                previous.Entry = nullptr;
                pos = NextRecord(dataStart - 1, size);
                continue;
            }
            previous = {e.get(), local, dataStart, next};
        } else {
            previous.Entry = nullptr;
            if (next > size && FDamagedRecords) {
                // Data running past the file's end: where the central record of this header
                // gives a size that a record follows, the local header's size is the damaged
                // one, and the entries behind it are read on.
                if (recordAt.empty())
                    for (size_t k = 0; k < FDamagedRecords->size(); ++k)
                        recordAt.emplace((*FDamagedRecords)[k]->RelativeOffsetOfLocalHeader, k);
                auto [from, to] = recordAt.equal_range(pos);
                for (; from != to; ++from) {
                    const TZipHeaderInfo& c = *(*FDamagedRecords)[from->second];
                    int64_t end = dataStart + int64_t(c.CompressedSize);
                    if (c.HasDataDescriptor() || c.CompressionMethod != e->CompressionMethod || end > size ||
                        from->second >= FDamagedNames->size() || !SameStoredName(stored, (*FDamagedNames)[from->second]) ||
                        RecordAt(*FStream, end, size).Kind == TRecord::None)
                        continue;
                    e->CRC32 = c.CRC32;
                    e->CompressedSize = c.CompressedSize;
                    e->UncompressedSize = c.UncompressedSize;
                    next = end;
                    break;
                }
            }
        }
        if (next > size) FCut.insert(e.get());
        FLocalNames.emplace(e.get(), std::string(stored));
        FList->Add(e.release());
        pos = std::min(next, size);
    }
    FStream->Seek(pos, rtl::TSeekOrigin::soBeginning);
    FEndCentral.ThisDisk = 0;
    FEndCentral.CentralOffset = uint32_t(std::min<int64_t>(pos, 0xFFFFFFFF));
    FEndCentral.TotalEntries = uint16_t(FList->Count());
    FCurrentVolume = 0;
    FNumVolumes = 1;
    return true;
}

namespace {

// Reads on from a position to the end of the file, or for at most left bytes.
class TFileTailSource : public TByteSource {
public:
    TFileTailSource(const TQZUnZip& z, rtl::TStream& s, int64_t left = INT64_MAX) : Z(z), S(s), Left(left) {}
    size_t Fill(uint8_t* buffer, size_t max) override {
        Z.LetMessagesThrough();
        int64_t n = S.Read(buffer, std::min<int64_t>({int64_t(max), IoBlock, Left}));
        if (n <= 0) return 0;
        Left -= n;
        return size_t(n);
    }
    const TQZUnZip& Z;
    rtl::TStream& S;
    int64_t Left;
};

// The CRC and size of decoded data, which goes nowhere else.
class TCrcSink : public TByteSink {
public:
    explicit TCrcSink(uint64_t limit = 0xFFFFFFFFu) : Limit(limit) {}
    void Write(const uint8_t* data, size_t n) override {
        // No entry here is larger: a stream that goes on is not one of them.
        if (Size + n > Limit) throw EBiggerThanUncompressed("File is larger than uncompressed size!");
        Crc = CRCBuffer(Crc, data, n);
        Size += n;
    }
    uint64_t Limit;
    uint32_t Crc = 0xFFFFFFFF;
    uint64_t Size = 0;
};

// What deflated data at a position decodes to: its CRC, its size, and the bytes it took.
struct TInflated {
    uint32_t Crc;
    uint64_t Size, Used;
};

// Decodes deflated data at dataStart, reading no more than left bytes and writing no more
// than limit; empty where it does not decode whole.
std::optional<TInflated> InflatedAt(const TQZUnZip& z, rtl::TStream& s, int64_t dataStart, TDecodeBuffers& buffers,
                                    int64_t left = INT64_MAX, uint64_t limit = 0xFFFFFFFFu) {
    s.Seek(dataStart, rtl::TSeekOrigin::soBeginning);
    TFileTailSource src(z, s, left);
    TCrcSink sink(limit);
    uint64_t used = 0;
    try {
        if (Inflate(src, sink, buffers, &used) != TDecodeResult::Complete) return std::nullopt;
    } catch (const EBiggerThanUncompressed&) {
        return std::nullopt;
    }
    return TInflated{~sink.Crc, sink.Size, used};
}

struct TDescriptor {
    uint32_t Crc, CompressedSize, UncompressedSize;
    int64_t End;
};

// A data descriptor with or without its signature at p (avail bytes there): true when
// the compressed size is n and, where given, the CRC and uncompressed size match.
bool DescriptorFits(const uint8_t* p, size_t avail, int64_t at, uint32_t n, const uint32_t* crc, const uint32_t* usize,
                    bool bare, TDescriptor& d) {
    if (avail >= 16 && rtl::LoadLE32(p) == DataDescriptorSig && rtl::LoadLE32(p + 8) == n &&
        (!crc || rtl::LoadLE32(p + 4) == *crc) && (!usize || rtl::LoadLE32(p + 12) == *usize)) {
        d = {rtl::LoadLE32(p + 4), n, rtl::LoadLE32(p + 12), at + 16};
        return true;
    }
    // Without the signature only a known CRC tells a descriptor from data.
    if (bare && crc && avail >= 12 && rtl::LoadLE32(p) == *crc && rtl::LoadLE32(p + 4) == n &&
        (!usize || rtl::LoadLE32(p + 8) == *usize)) {
        d = {*crc, n, rtl::LoadLE32(p + 8), at + 12};
        return true;
    }
    return false;
}

}  // namespace

std::optional<TQZUnZip::TClaim> TQZUnZip::DataDecides(const TClaim& record, const TClaim& local, int64_t dataStart,
                                                       std::unique_ptr<TDecodeBuffers>& buffers) {
    int64_t size = FStream->Size();
    const bool blank = local.Blank();
    // The record's value where the data has it, else the local header's.
    auto pick = [&](uint32_t TClaim::*field, uint64_t value) -> std::optional<uint32_t> {
        if (record.*field == value) return record.*field;
        if (!blank && local.*field == value) return local.*field;
        return std::nullopt;
    };
    uint32_t limit = std::max(record.UncompressedSize, blank ? 0u : local.UncompressedSize);
    for (uint16_t method : {record.Method, local.Method}) {
        if (method == 8) {
            // Deflate marks its own end: one decoding, of no more than the larger compressed
            // size, measures all three.
            if (!buffers) buffers = std::make_unique<TDecodeBuffers>();
            auto data = InflatedAt(*this, *FStream, dataStart, *buffers,
                                   std::max(record.CompressedSize, blank ? 0u : local.CompressedSize), limit);
            if (!data) continue;
            auto crc = pick(&TClaim::Crc, data->Crc), csize = pick(&TClaim::CompressedSize, data->Used),
                 usize = pick(&TClaim::UncompressedSize, data->Size);
            if (crc && csize && usize) return TClaim{method, *crc, *csize, *usize};
        } else if (method == 0) {
            for (const TClaim* c : {&record, &local}) {
                uint32_t n = c->CompressedSize;
                if ((c == &local && (blank || n == record.CompressedSize)) || dataStart + int64_t(n) > size) continue;
                auto usize = pick(&TClaim::UncompressedSize, n);
                if (!usize) continue;
                TCrcSink sink(n);
                FStream->Seek(dataStart, rtl::TSeekOrigin::soBeginning);
                std::vector<uint8_t> block(size_t(std::min<int64_t>(n, IoBlock)));
                for (uint32_t left = n; left > 0;) {
                    int64_t got = FStream->Read(block.data(), std::min<int64_t>(left, IoBlock));
                    if (got <= 0) break;
                    sink.Write(block.data(), size_t(got));
                    left -= uint32_t(got);
                }
                if (sink.Size != n) continue;
                if (auto crc = pick(&TClaim::Crc, ~sink.Crc)) return TClaim{method, *crc, n, *usize};
            }
        }
        if (local.Method == record.Method) break;
    }
    return std::nullopt;
}

bool TQZUnZip::DescriptorFollows(int64_t dataStart, const TClaim& data) {
    int64_t at = dataStart + int64_t(data.CompressedSize);
    uint8_t probe[16];
    int64_t got = FStream->ReadAt(at, probe, sizeof probe);
    TDescriptor d;
    return DescriptorFits(probe, size_t(std::max<int64_t>(got, 0)), at, data.CompressedSize, &data.Crc,
                          &data.UncompressedSize, true, d);
}

uint16_t TQZUnZip::DecidedFlags(uint16_t recordFlags, uint16_t localFlags, const TClaim& record, const TClaim& decided,
                                int64_t dataStart) {
    // The method's options come from the header that gave the method.
    uint16_t low = decided.Method == record.Method ? recordFlags : localFlags;
    low &= ~(FlagEncrypted | FlagDataDescriptor);
    if (((recordFlags ^ localFlags) & FlagDataDescriptor) ? DescriptorFollows(dataStart, decided)
                                                          : (recordFlags & FlagDataDescriptor))
        low |= FlagDataDescriptor;
    return uint16_t((recordFlags & ~0x000F) | (low & 0x000F));
}

int64_t TQZUnZip::FindEntryEnd(TZipHeaderInfo& e, int64_t dataStart, TDecodeBuffers& buffers, int64_t after) {
    int64_t size = FStream->Size();
    if (dataStart > size) return -1;
    TDescriptor d{};
    bool found = false;
    uint8_t probe[16];
    auto readAt = [&](int64_t pos, uint8_t* buf, size_t n) {
        FStream->Seek(pos, rtl::TSeekOrigin::soBeginning);
        int64_t got = FStream->Read(buf, int64_t(n));
        return got > 0 ? size_t(got) : size_t(0);
    };
    if (e.CompressedSize != 0) {
        // Some writers give the sizes before the data as well.
        int64_t at = dataStart + int64_t(e.CompressedSize);
        uint32_t crc = e.CRC32;
        found = DescriptorFits(probe, readAt(at, probe, 16), at, e.CompressedSize, crc ? &crc : nullptr, nullptr, false, d) &&
                d.End > after && RecordAt(*FStream, d.End, size, true).Kind != TRecord::None;
    }
    if (found) {
        // Nothing more to look for.
    } else if (e.CompressionMethod == 8 && !e.IsEncrypted()) {
        // Deflate marks its own end: decode to it, then the descriptor must agree.
        auto data = InflatedAt(*this, *FStream, dataStart, buffers);
        if (data && data->Used <= 0xFFFFFFFFu) {
            uint32_t crc = data->Crc, usize = uint32_t(data->Size);
            int64_t at = dataStart + int64_t(data->Used);
            found = DescriptorFits(probe, readAt(at, probe, 16), at, uint32_t(data->Used), &crc, &usize, true, d) && d.End > after;
        }
    } else {
        // Stored data is checked by its CRC, other data (encrypted, or another method) only
        // by the size its descriptor gives. Data can hold what looks like a descriptor of its
        // start: an end counts only when a whole record or the file's end follows it. One
        // followed by a record that the file's end cuts is taken only when no other is found.
        bool stored = e.CompressionMethod == 0 && !e.IsEncrypted();
        int64_t last = std::min<int64_t>(size, dataStart + 0xFFFFFFFFll);
        TEndIndex& x = *FEndIndex;
        if (x.Scanned <= dataStart) ScanForEnds(dataStart + 1);
        auto crcAt = x.CrcAt.find(dataStart);
        std::optional<TDescriptor> beforeCut;
        size_t judged = 0;
        bool done = crcAt == x.CrcAt.end();
        while (!found && !done) {
            auto places = x.ByStart.find(dataStart);
            for (; places != x.ByStart.end() && judged < places->second.size() && !found; ++judged) {
                const TEndIndex::TPlace& place = places->second[judged];
                if (place.At >= last) {
                    done = true;
                    break;
                }
                uint32_t n = place.CompressedSize;
                uint32_t crc = place.CrcBefore ^ CRCShift(crcAt->second, n);
                if (place.Signed) {
                    if (stored && (place.Crc != crc || place.UncompressedSize != n)) continue;
                    d = {place.Crc, n, place.UncompressedSize, place.At + 16};
                } else {
                    if (!stored || place.Crc != crc) continue;
                    d = {crc, n, n, place.At + 12};
                }
                if (d.End <= after) continue;
                TRecordAt next = RecordAt(*FStream, d.End, size, true);
                if (next.Whole) found = true;
                else if (next.Kind != TRecord::None && !beforeCut) beforeCut = d;
            }
            if (found || done || x.Scanned >= last) break;
            ScanForEnds(x.Scanned + (1 << 20));
        }
        if (!found && beforeCut) {
            d = *beforeCut;
            found = true;
        }
    }
    if (!found) return -1;
    e.CRC32 = d.Crc;
    e.CompressedSize = d.CompressedSize;
    e.UncompressedSize = d.UncompressedSize;
    return d.End;
}

void TQZUnZip::DefaultGetNextDisk(rtl::TObject*, int NextDisk, std::string& FName) {
    if (MultiMode() == TMultiMode::mmSpan)
        throw EIncompleteZip(rtl::Format("Disk %d of the multi-disk set is needed, but this system has no "
                                         "diskette prompt: give the volume's file through OnGetNextDisk",
                                         NextDisk));
    FName = rtl::ChangeFileExt(FName, rtl::Format(".%3.3d", NextDisk));
}

bool TQZUnZip::CheckDiskLabel(int) {
    // Volume labels exist only on diskettes, which this system does not have: the file
    // named for a volume is taken as it is.
    return true;
}

void TQZUnZip::AskForDisk(int n) {
    FStream.reset();
    std::string name = FZipName;
    std::string previous;
    for (int attempt = 0;; ++attempt) {
        if (OnGetNextDisk)
            OnGetNextDisk(this, n, name);
        else
            DefaultGetNextDisk(this, n, name);
        if (name.empty()) throw EUserCanceled("User canceled loading new disk.");
        if ((!CheckDiskLabels() || CheckDiskLabel(n)) && rtl::FileExists(name)) break;
        // Asking again for the same missing file would never end.
        if (name == previous || attempt + 1 >= MaxDiskRequests)
            throw EIncompleteZip(rtl::Format("Incomplete Zip File: volume %d (%s) is missing", n, name.c_str()));
        previous = name;
    }
    FStream = std::make_unique<TLFNFileStream>(name, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    FCurrentVolume = n - 1;
    FStamp = FileStampOf(name);
    FZipName = name;
}

void TQZUnZip::BuildView() {
    FSortedView.reset();
    FView = FList.get();
    if (!FList || FSortMode == TZipSortMode::ByNone) return;
    FSortedView = std::make_unique<TSortedZip>(dupAccept, false);
    FSortedView->SortMode = FSortMode;
    FSortedView->AddAll(std::vector<rtl::TObject*>(FList->begin(), FList->end()));
    FView = FSortedView.get();
}

void TQZUnZip::SortEntriesBy(TZipSortMode mode) {
    FSortMode = mode;
    BuildView();
}

// ---- entries -------------------------------------------------------------------------------------

int TQZUnZip::EntryCount() const { return FList ? FList->Count() : 0; }

void TQZUnZip::CheckIndex(int index) const {
    if (!FView || index < 0 || index >= FView->Count())
        throw rtl::EListError(rtl::Format("Index %d is out of range", index));
}

TZipHeaderInfo* TQZUnZip::Entry(int index) const {
    CheckIndex(index);
    return FView->Items(index);
}

namespace {

std::string LostText(const TZipHeaderInfo* e, const std::unordered_set<const TZipHeaderInfo*>& lost,
                     const std::unordered_set<const TZipHeaderInfo*>& cut) {
    if (lost.count(e)) return rtl::Format("Lost: the end of the data of %s was not found", e->FullName().c_str());
    if (cut.count(e)) return rtl::Format("Lost: the end of the file cuts the data of %s", e->FullName().c_str());
    return {};
}

}  // namespace

std::vector<std::string> TQZUnZip::ReadingLosses() const {
    std::vector<std::string> losses = FRepairLosses;
    if (FList)
        for (int i = 0; i < FList->Count(); ++i)
            if (std::string text = LostText(FList->Items(i), FLost, FCut); !text.empty()) losses.push_back(text);
    return losses;
}

std::string TQZUnZip::LostEntryText(int index) const {
    return LostText(Entry(index), FLost, FCut);
}

std::string TQZUnZip::EntryFilename(int index) const { return Entry(index)->FileName(); }
std::string TQZUnZip::EntryPathname(int index) const { return Entry(index)->Directory(); }
uint32_t TQZUnZip::EntryCompressedSize(int index) const { return Entry(index)->CompressedSize; }
uint32_t TQZUnZip::EntryUnCompressedSize(int index) const { return Entry(index)->UncompressedSize; }
bool TQZUnZip::EntryEncrypted(int index) const { return Entry(index)->IsEncrypted(); }

rtl::TDateTime TQZUnZip::EntryDateTime(int index) const {
    rtl::TDateTime d;
    if (rtl::TryFileDateToDateTime(Entry(index)->LastModFileDateTime, d)) return d;
    return rtl::Now();
}

std::string TQZUnZip::ReadCommentAt(int64_t offset, bool central, uint16_t length) {
    std::unique_ptr<TLFNFileStream> own;
    rtl::TStream* s = FStream.get();
    if (!s) {
        own = std::make_unique<TLFNFileStream>(FZipName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        s = own.get();
    }
    int64_t pos = offset;
    if (central) {
        uint8_t r[CentralHeaderSize];
        s->Seek(offset, rtl::TSeekOrigin::soBeginning);
        if (s->Read(r, sizeof r) != sizeof r || rtl::LoadLE32(r) != CentralHeaderSig) return {};
        pos = offset + CentralHeaderSize + rtl::LoadLE16(r + 28) + rtl::LoadLE16(r + 30);
        length = rtl::LoadLE16(r + 32);
    }
    std::string c(length, '\0');
    s->Seek(pos, rtl::TSeekOrigin::soBeginning);
    int64_t got = s->Read(c.data(), int64_t(c.size()));
    c.resize(size_t(std::max<int64_t>(got, 0)));
    return c;
}

std::string TQZUnZip::EntryComment(int index) {
    TZipHeaderInfo* e = Entry(index);
    if (!e->CommentLoaded() && e->FileCommentLength > 0) {
        e->SetFileComment(ReadCommentAt(e->CentralOffset, true, e->FileCommentLength));
    }
    return e->FileComment();
}

void TQZUnZip::SetEntryComment(int index, const std::string& comment) {
    TZipHeaderInfo* e = Entry(index);
    if (comment == e->FileComment() && (e->CommentLoaded() || comment.empty())) return;
    e->SetFileComment(comment);
    if (comment.empty()) e->UnloadComment();
    FEndCentral.Modified = 1;
}

std::string TQZUnZip::ArchiveComment() {
    if (!FEndCentral.CommentLoaded() && FEndCentral.ZipCommentLength > 0) {
        uint16_t len = FEndCentral.ZipCommentLength;
        FEndCentral.SetLoadedComment(ReadCommentAt(FEndCentral.ZipCommentOffset, false, len));
    }
    return FEndCentral.ZipComment();
}

void TQZUnZip::SetArchiveComment(const std::string& comment) {
    if (comment == FEndCentral.ZipComment() && (FEndCentral.CommentLoaded() || comment.empty())) return;
    FEndCentral.SetComment(comment);
    FEndCentral.Modified = 1;
}

// ---- extraction ------------------------------------------------------------------------------------

void TQZUnZip::SetDestDir(const std::string& dir) {
    std::string d = dir;
    if (d == "?" && !rtl::DirectoryExists(d)) {
        d = OnAskForFolder ? OnAskForFolder(FDestDir) : std::string();
        if (d.empty()) throw EUserCanceled("User canceled Set Desination Directory");
    }
    if (d.size() > 1 && (d.back() == '/' || d.back() == '\\')) d.pop_back();
    FDestDir = d;
}

void TQZUnZip::SetRootDir(const std::string& dir) {
    if (dir.empty()) {
        FRootDir.clear();
        return;
    }
    FRootDir = dir;
    std::replace(FRootDir.begin(), FRootDir.end(), '\\', '/');
    if (FRootDir.back() != '/') FRootDir += '/';
}

std::string CompressionMethodName(uint16_t method) {
    switch (method) {
        case 0: return "Stored";
        case 1: return "Shrunk";
        case 2: case 3: case 4: case 5: return "Reduced";
        case 6: return "Imploded";
        case 7: return "Tokenized";
        case 8: return "Deflated";
        case 9: return "Deflate64";
        case 10: return "PKWARE DCL Imploded";
        case 12: return "BZIP2";
        case 14: return "LZMA";
        case 16: return "IBM z/OS CMPSC";
        case 18: return "IBM TERSE";
        case 19: return "IBM LZ77 z";
        case 20: case 93: return "Zstandard";
        case 94: return "MP3";
        case 95: return "XZ";
        case 96: return "JPEG";
        case 97: return "WavPack";
        case 98: return "PPMd";
        case 99: return "AES";
        default: return "unknown";
    }
}

namespace {

constexpr uint16_t MethodAes = 99;

bool IsDecodedMethod(uint16_t method) { return method <= 6 || method == 8; }

}  // namespace

// Reads an entry's compressed bytes in blocks, crossing volumes and decrypting.
class TEntrySource : public TByteSource {
public:
    TEntrySource(TQZUnZip& z, uint64_t remaining, bool encrypted) : Z(z), Remaining(remaining), Encrypted(encrypted) {}
    size_t Fill(uint8_t* buffer, size_t max) override {
        size_t want = size_t(std::min<uint64_t>({Remaining, uint64_t(max), uint64_t(IoBlock)}));
        Z.LetMessagesThrough();
        size_t got = 0;
        while (got < want) {
            int64_t n = Z.FStream->Read(buffer + got, int64_t(want - got));
            if (n > 0) {
                got += size_t(n);
                continue;
            }
            if (Z.FMultiMode != TMultiMode::mmNone && Z.FCurrentVolume + 1 < Z.FNumVolumes)
                Z.AskForDisk(Z.FCurrentVolume + 2);
            else
                throw EFatalUnzipError("Premature end of file reached");
        }
        if (Encrypted) Z.FCrypt.DecryptBuffer(buffer, got);
        Remaining -= got;
        return got;
    }
    TQZUnZip& Z;
    uint64_t Remaining;
    bool Encrypted;
};

// Takes decoded blocks into the CRC and, unless testing, the destination, guarding the
// stated size.
class TEntrySink : public TByteSink {
public:
    TEntrySink(TQZUnZip& z, int fd, uint32_t size) : Z(z), Fd(fd), Size(size) {}
    void Write(const uint8_t* data, size_t n) override {
        if (Written + n > Size) throw EBiggerThanUncompressed("File is larger than uncompressed size!");
        Crc = CRCBuffer(Crc, data, n);
        size_t done = 0;
        while (Fd >= 0 && done < n) {
            ssize_t w = ::write(Fd, data + done, n - done);
            if (w <= 0) {
                if (w < 0 && errno == EINTR) continue;
                throw EDestinationWrite(rtl::SysErrorMessage(w < 0 ? errno : ENOSPC));
            }
            done += size_t(w);
        }
        Written += n;
        Z.FTotalWritten += int64_t(n);
        if (Z.OnFilePercentDone) Z.OnFilePercentDone(&Z, Size ? std::min(100, int(std::lround(double(Written) * 100.0 / double(Size)))) : 100);
        if (Z.OnTotalPercentDone)
            Z.OnTotalPercentDone(&Z, Z.FTotalSelected > 0 ? std::min<int>(100, int(std::lround(double(Z.FTotalWritten) * 100.0 / double(Z.FTotalSelected)))) : 0);
    }
    TQZUnZip& Z;
    int Fd;
    uint64_t Size;
    uint64_t Written = 0;
    uint32_t Crc = 0xFFFFFFFF;
};

struct TQZUnZip::TDecoded {
    uint64_t Written = 0;
    uint32_t Crc = 0;
    bool Overflow = false;  // more output than the stated size
};

int TQZUnZip::UnZipFiles() {
    if (FDestDir == "?") return 0;
    // Extraction always needs a destination: an empty one would mean the root folder.
    if (FDestDir.empty()) throw EFatalUnzipError("No destination folder given");
    OpenZipFile();
    rtl::ScopeGuard close([this] {
        FBuffers.reset();
        CloseZipFile();
    });
    FTesting = false;
    return SelectAndExtract();
}

int TQZUnZip::TestFiles() {
    OpenZipFile();
    FTesting = true;
    rtl::ScopeGuard close([this] {
        FTesting = false;
        FBuffers.reset();
        CloseZipFile();
    });
    return SelectAndExtract();
}

int TQZUnZip::SelectAndExtract() {
    FBuffers = std::make_unique<TDecodeBuffers>();
    TZipSortMode savedSort = FSortMode;
    bool resort = FNumVolumes > 1 && FSortMode != TZipSortMode::ByNone;
    if (resort) SortEntriesBy(TZipSortMode::ByNone);
    rtl::ScopeGuard restore([&] {
        FBuffers.reset();
        FDataStart.clear();
        FSafeFolders.clear();
        FSwept.clear();
        FHourStarts.clear();
        if (resort) SortEntriesBy(savedSort);
    });
    // Nothing is written for an archive whose entries overlap.
    CheckEntryLayout();
    if (!FTesting) {
        if (!rtl::DirectoryExists(FDestDir) && !rtl::ForceDirectories(FDestDir))
            throw EFatalUnzipError(rtl::Format("Cannot create folder %s", FDestDir.c_str()));
        FUmask = mode_t(CurrentUmask());
    }

    // Names taken literally (a viewer passes every chosen entry's stored name) are found by
    // lookup, so that thousands of them do not make the selection quadratic.
    std::vector<TNamePattern> patterns;
    std::unordered_set<std::string> literal;
    if (FFilesList.Count() > 0) {
        std::unordered_set<std::string> stored;
        for (int i = 0; i < EntryCount(); ++i) stored.insert(FView->Items(i)->FullName());
        for (int i = 0; i < FFilesList.Count(); ++i) {
            if (stored.count(FFilesList[i])) literal.insert(FFilesList[i]);
            else patterns.push_back({FFilesList[i], false});
        }
    }
    // What a rebuild could not account for may have held any of the entries asked for.
    for (const auto& lost : FRepairLosses)
        if (OnEntryFailed) OnEntryFailed(this, -1, TEntryFault::Lost, lost);
    if (!FDamage.empty() && OnEntryFailed) OnEntryFailed(this, -1, TEntryFault::DamagedDirectory, FDamage);
    // Damage only the local headers showed: said here, and kept as the directory's.
    if (!FLocalDamage.empty() && FLocalDamage != FDamage && OnEntryFailed)
        OnEntryFailed(this, -1, TEntryFault::DamagedDirectory, FLocalDamage);
    if (FDamage.empty()) FDamage = FLocalDamage;
    FTotalSelected = 0;
    FTotalWritten = 0;
    FFilesToDo = 0;
    FFilesDone = 0;
    int count = EntryCount();
    for (int i = 0; i < count; ++i) {
        TZipHeaderInfo* e = FView->Items(i);
        e->Selected = DoAll;
        if (!e->FileName().empty() || RecreateDirs) {
            std::string full = e->FullName();
            if (literal.count(full)) e->Selected = 1;
            for (size_t k = 0; k < patterns.size() && !e->Selected; ++k)
                if (patterns[k].Selects(full)) e->Selected = 1;
        }
        if (e->FileName().empty() && !RecreateDirs) e->Selected = 0;
        if (e->Selected) {
            FTotalSelected += e->UncompressedSize;
            ++FFilesToDo;
        }
    }
    bool stop = false;
    if (OnStartUnZipInfo) OnStartUnZipInfo(this, FFilesToDo, FTotalSelected, stop);
    if (FFilesToDo > 0 && !stop) {
        for (int i = 0; i < count; ++i) {
            TZipHeaderInfo* e = FView->Items(i);
            if (!DoAll && !e->Selected) continue;
            LetMessagesThrough();
            bool retry;
            do {
                retry = false;
                try {
                    ExtractEntry(i, retry);
                } catch (const EFatalUnzipError& ex) {
                    // Data cut short (a damaged or truncated archive) costs this entry alone.
                    EntryFailed(i, TEntryFault::Truncated, ex.Message + ": " + e->FullName());
                }
            } while (retry);
        }
    }
    if (OnUnZipComplete) OnUnZipComplete(this, FFilesDone);
    return FFilesDone;
}

void TQZUnZip::CheckEntryLayout() {
    FDataStart.clear();
    FEntryDamage.clear();
    FLocalDamage.clear();
    if (!FList || FList->Count() == 0 || !FStream) return;
    // In a single file every local header is read (in large blocks, in archive order) and
    // checked against its record; across volumes the central record's name length stands
    // in for it.
    bool single = FNumVolumes <= 1 && FMultiMode == TMultiMode::mmNone;
    int64_t fileSize = single ? FStream->Size() : INT64_MAX;
    std::vector<const TZipHeaderInfo*> entries;
    entries.reserve(size_t(FList->Count()));
    for (int i = 0; i < FList->Count(); ++i) entries.push_back(FList->Items(i));
    std::vector<TLocalFacts> facts;
    if (single) {
        facts = ReadLocalFacts(entries);
        FBadLocal.clear();
        FLocalDamage = LocalDamage(entries, facts);
    }
    struct Span {
        int64_t start, end;
        uint16_t disk;
        const TZipHeaderInfo* e;
        // Its headers disagree: the entry may be the damaged one of two that overlap.
        bool suspect;
        // Where its data starts by the central record's extra length, when that differs.
        int64_t otherStart;
    };
    std::vector<Span> spans;
    spans.reserve(entries.size());
    for (size_t k = 0; k < entries.size(); ++k) {
        const TZipHeaderInfo* e = entries[k];
        int64_t off = e->RelativeOffsetOfLocalHeader;
        int64_t dataStart = off + LocalHeaderSize + e->FileNameLength;
        bool suspect = false;
        int64_t otherStart = -1;
        if (single) {
            const TLocalFacts& f = facts[k];
            // Damaged: its lengths mean nothing, and the entry fails on its own.
            FDataStart.emplace(e, f.DataStart);
            if (!f.Why.empty()) continue;
            dataStart = f.DataStart;
            suspect = f.Disagrees || f.ExtraLength != e->ExtraFieldLength;
            if (f.ExtraLength != e->ExtraFieldLength) otherStart = dataStart - f.ExtraLength + e->ExtraFieldLength;
        }
        spans.push_back({off, dataStart + int64_t(e->CompressedSize), e->DiskNumberStart, e, suspect, otherStart});
    }
    // Data said to run past the end of the file is cut data, reported when it is read.
    auto overlaps = [&](const Span& s, int64_t start, int64_t end) {
        return s.end <= fileSize && s.start < end && start < s.end;
    };
    const bool repairing = IncompleteZipMode == TIncompleteZipMode::izAssumeBad;
    auto fail = [&](const Span& s, const std::string& into) {
        FEntryDamage[s.e] = rtl::Format("Damaged entry: the data of %s would run into %s (its local header and its "
                                        "central record disagree)",
                                        s.e->FullName().c_str(), into.c_str());
    };
    // Entries whose headers agree and still overlap were built to (a zip bomb): nothing is
    // written. Where one of two has headers that disagree, that one is damaged and fails
    // alone; a repair first tries its data where the central record's extra length puts it.
    Span* last = nullptr;
    for (auto& s : spans) {
        if (!last || last->disk != s.disk || !overlaps(*last, s.start, s.end)) {
            last = &s;
            continue;
        }
        if (last->suspect) {
            int64_t size = last->end - FDataStart[last->e];
            if (repairing && last->otherStart >= 0 && last->otherStart + size <= s.start) {
                FDataStart[last->e] = last->otherStart;
                last->end = last->otherStart + size;
                last->suspect = false;
            } else {
                fail(*last, s.e->FullName());
            }
            last = &s;
        } else if (s.suspect) {
            fail(s, last->e->FullName());
        } else {
            throw EBadZipFile(rtl::Format("Overlapping entries: %s runs into %s (possible zip bomb)",
                                          last->e->FullName().c_str(), s.e->FullName().c_str()));
        }
    }
    if (FRebuilt) return;
    int64_t centralStart = FEndCentral.CentralOffset, centralEnd = centralStart + int64_t(FEndCentral.CentralSize);
    for (auto& s : spans) {
        if (FEntryDamage.count(s.e) || s.disk != FEndCentral.CentralStartDisk ||
            !overlaps(s, centralStart, std::max(centralEnd, centralStart + 1)))
            continue;
        if (!s.suspect)
            throw EBadZipFile(rtl::Format("Overlapping entries: %s runs into the central directory (possible zip bomb)",
                                          s.e->FullName().c_str()));
        fail(s, "the central directory");
    }
}

void TQZUnZip::SkipEntry(TSkipReason reason, const std::string& name, int index, const TZipHeaderInfo& e,
                         const std::string& why) {
    FSkipText = why;
    if (OnSkippingFile) OnSkippingFile(this, reason, name, index);
    FTotalSelected -= e.UncompressedSize;
    --FFilesToDo;
}

std::string TQZUnZip::BadCRCText(uint32_t calcCRC, uint32_t storedCRC, int index) const {
    const char* why = FLastDecode == TDecodeResult::Truncated ? "; compressed data ends early"
                      : FLastDecode == TDecodeResult::BadData ? "; compressed data is corrupt"
                                                              : "";
    return rtl::Format("bad CRC %08x (should be %08x%s): %s", calcCRC, storedCRC, why, Entry(index)->FullName().c_str());
}

void TQZUnZip::EntryFailed(int index, TEntryFault fault, const std::string& message) {
    if (OnEntryFailed) OnEntryFailed(this, index, fault, message);
    --FFilesToDo;
}

bool TQZUnZip::DestinationFolder(const TZipHeaderInfo& e, std::string& folder, std::string& relative) const {
    relative.clear();
    if (RecreateDirs && !e.Directory().empty()) {
        std::string d = e.Directory();
        if (!FRootDir.empty() && d.compare(0, FRootDir.size(), FRootDir) == 0)
            d.erase(0, FRootDir.size());
        // An absolute folder (with or without a drive) is placed below the destination.
        if (d.size() >= 2 && d[1] == ':') d.erase(0, 2);
        // "." and ".." inside the name are resolved first: only a name that still climbs
        // above the destination leaves it.
        std::vector<std::string> parts;
        for (auto& part : rtl::SplitString(d, '/')) {
            if (part.empty() || part == ".") continue;
            if (part == "..") {
                if (parts.empty()) return false;
                parts.pop_back();
                continue;
            }
            if (IsUnsafeComponent(part)) return false;
            parts.push_back(part);
        }
        for (auto& part : parts) relative += part + "/";
    }
    folder = FDestDir + "/" + relative;
    return true;
}

// Creates the folders of relative below DestDir, refusing any that exists as something
// other than a real folder (a link could lead outside the destination). Folders made or
// checked once in a run are not looked at again: the run itself never turns one into
// anything else.
bool TQZUnZip::MakeSafeFolders(const std::string& relative) {
    if (relative.empty() || FSafeFolders.count(relative)) return true;
    std::string path = FDestDir;
    size_t from = 0;
    while (from < relative.size()) {
        size_t slash = relative.find('/', from);
        if (slash == std::string::npos) slash = relative.size();
        std::string_view prefix(relative.data(), std::min(slash + 1, relative.size()));
        path += '/';
        path.append(relative, from, slash - from);
        from = slash + 1;
        if (FSafeFolders.count(std::string(prefix))) continue;
        struct stat sb;
        if (::mkdir(path.c_str(), 0777) != 0) {
            if (errno != EEXIST || ::lstat(path.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return false;
        }
        FSafeFolders.emplace(prefix);
    }
    return true;
}

bool TQZUnZip::ExtractFolder(int index, const TZipHeaderInfo& e) {
    std::string folder, relative;
    if (!DestinationFolder(e, folder, relative)) {
        SkipEntry(srCreateError, e.FullName(), index, e, kOutside);
        return false;
    }
    std::string path = folder;
    bool skip = false;
    if (OnStartUnZip) OnStartUnZip(this, index, path, skip);
    if (skip) return false;
    bool made = path == folder ? MakeSafeFolders(relative) : (rtl::DirectoryExists(path) || rtl::ForceDirectories(path));
    if (!made) {
        SkipEntry(srCreateError, path, index, e, kNoFolder);
        return false;
    }
    return true;
}

int64_t TQZUnZip::LocateData(int index, const TZipHeaderInfo& e) {
    if (FMultiMode != TMultiMode::mmNone && e.DiskNumberStart != FCurrentVolume) AskForDisk(e.DiskNumberStart + 1);
    OpenStream();
    auto known = FDataStart.find(&e);
    // A damaged directory's record whose local header is not its own.
    int64_t start = FBadLocal.count(&e) ? -1 : known != FDataStart.end() ? known->second : 0;
    if (start >= 0 && known == FDataStart.end()) {
        uint8_t local[LocalHeaderSize];
        FStream->Seek(e.RelativeOffsetOfLocalHeader, rtl::TSeekOrigin::soBeginning);
        if (FStream->Read(local, LocalHeaderSize) != LocalHeaderSize) throw EFatalUnzipError("Premature end of file reached");
        start = rtl::LoadLE32(local) != LocalHeaderSig
                    ? -1
                    : int64_t(e.RelativeOffsetOfLocalHeader) + LocalHeaderSize + rtl::LoadLE16(local + 26) + rtl::LoadLE16(local + 28);
    }
    if (auto damage = FEntryDamage.find(&e); damage != FEntryDamage.end()) {
        EntryFailed(index, TEntryFault::BadLocalHeader, damage->second);
        return -1;
    }
    if (FLost.count(&e)) {
        EntryFailed(index, TEntryFault::Truncated, LostEntryText(index));
        return -1;
    }
    if (start < 0)
        EntryFailed(index, TEntryFault::BadLocalHeader,
                    rtl::Format("Bad local header at offset %u: %s", unsigned(e.RelativeOffsetOfLocalHeader), e.FullName().c_str()));
    return start;
}

bool TQZUnZip::ChooseDestination(int index, const TZipHeaderInfo& e, std::string& dest) {
    if (FTesting) {
        dest = e.FullName();
        bool skip = false;
        if (OnStartUnZip) OnStartUnZip(this, index, dest, skip);
        return !skip;
    }
    std::string folder, relative;
    if (!DestinationFolder(e, folder, relative) || IsUnsafeComponent(e.FileName()) || e.FileName() == ".") {
        SkipEntry(srCreateError, e.FullName(), index, e, kOutside);
        return false;
    }
    dest = folder + e.FileName();
    std::string original = dest;
    bool skip = false;
    if (OnStartUnZip) OnStartUnZip(this, index, dest, skip);
    if (skip) return false;
    if (dest.empty() || dest.back() == '/') {
        SkipEntry(srCreateError, dest, index, e, "no file name");
        return false;
    }
    if (!CheckDecodable(index, e)) return false;
    std::string destFolder = rtl::ExtractFilePath(dest);
    bool folderOk = dest == original ? MakeSafeFolders(relative)
                                     : (rtl::DirectoryExists(destFolder) || rtl::ForceDirectories(destFolder));
    if (!folderOk) {
        SkipEntry(srCreateError, dest, index, e, kNoFolder);
        return false;
    }
    return true;
}

bool TQZUnZip::CheckDecodable(int index, const TZipHeaderInfo& e) {
    uint16_t m = e.CompressionMethod;
    if (m == MethodAes) {
        EntryFailed(index, TEntryFault::UnsupportedEncryption,
                    rtl::Format("AES encryption (method %u) is not supported: %s", unsigned(m), e.FullName().c_str()));
        return false;
    }
    if (!IsDecodedMethod(m)) {
        EntryFailed(index, TEntryFault::UnknownMethod,
                    rtl::Format("Unknown Compression Method %u (%s): %s", unsigned(m), CompressionMethodName(m).c_str(),
                                e.FullName().c_str()));
        return false;
    }
    return true;
}

bool TQZUnZip::CheckPassword(int index, const TZipHeaderInfo& e, int64_t dataStart, uint64_t& dataSize) {
    // The password check reads the encryption header; its bytes count in the compressed size.
    dataSize = e.CompressedSize;
    if (!e.IsEncrypted()) {
        FStream->Seek(dataStart, rtl::TSeekOrigin::soBeginning);
        return true;
    }
    if (dataSize < EncryptionHeaderSize) {
        if (OnBadCRC) OnBadCRC(this, 0, e.CRC32, index);
        --FFilesToDo;
        return false;
    }
    uint8_t header[EncryptionHeaderSize];
    uint8_t check = TZipCrypt::CheckByte(e.Flags, e.LastModFileDateTime, e.CRC32);
    for (;;) {
        FStream->Seek(dataStart, rtl::TSeekOrigin::soBeginning);
        if (FStream->Read(header, EncryptionHeaderSize) != EncryptionHeaderSize)
            throw EFatalUnzipError("Premature end of file reached");
        if (FCrypt.DecryptHeader(Password, header) == check) break;
        std::string answer = Password;
        if (OnBadPassword) OnBadPassword(this, index, answer);
        if (!OnBadPassword || answer == Password) {
            SkipEntry(srBadPassword, e.FullName(), index, e, kWrongPassword);
            return false;
        }
        Password = answer;
    }
    dataSize -= EncryptionHeaderSize;
    return true;
}

bool TQZUnZip::MayReplace(int index, const TZipHeaderInfo& e, std::string& dest, bool& exists) {
    struct stat existing;
    exists = ::lstat(dest.c_str(), &existing) == 0;
    if (!exists) return true;
    if (OverwriteMode != TUZOverwriteMode::Always) {
        bool overwrite = false;
        int64_t entryTime = 0;
        bool haveTime = EntryUnixTime(e.LastModFileDateTime, entryTime);
        switch (OverwriteMode) {
            case TUZOverwriteMode::Never: break;
            case TUZOverwriteMode::ifNewer: overwrite = haveTime && entryTime > int64_t(existing.st_mtime); break;
            case TUZOverwriteMode::ifOlder: overwrite = haveTime && entryTime < int64_t(existing.st_mtime); break;
            case TUZOverwriteMode::Prompt:
                // Without a handler there is nobody to ask: the file is kept.
                if (OnPromptForOverwrite) OnPromptForOverwrite(this, overwrite, index, dest);
                break;
            case TUZOverwriteMode::Always: overwrite = true; break;
        }
        if (!overwrite) {
            SkipEntry(srNoOverwrite, dest, index, e, "file exists");
            return false;
        }
        // The handler may have answered with another name.
        exists = ::lstat(dest.c_str(), &existing) == 0;
        if (!exists) return true;
    }
    if (S_ISDIR(existing.st_mode) || (S_ISREG(existing.st_mode) && !(existing.st_mode & S_IWUSR) && !ReplaceReadOnly)) {
        // A folder cannot be replaced; a read-only file only when the caller allows it.
        SkipEntry(srCreateError, dest, index, e, S_ISDIR(existing.st_mode) ? "a folder has that name" : "read-only file");
        return false;
    }
    return true;
}

bool TQZUnZip::EntryUnixTime(uint32_t dos, int64_t& seconds) {
    // Times within one hour differ by their minutes and seconds alone, so the local-time
    // conversion (and the time-zone check that comes with it) runs once per hour met.
    if (!IsConvertibleDosDate(dos)) return DosDateTimeToUnix(dos, seconds);
    uint32_t hour = dos & ~uint32_t(0x7FF);
    auto known = FHourStarts.find(hour);
    if (known == FHourStarts.end()) {
        int64_t start;
        if (!DosDateTimeToUnix(hour, start)) return DosDateTimeToUnix(dos, seconds);
        known = FHourStarts.emplace(hour, start).first;
    }
    seconds = known->second + int64_t((dos >> 5) & 63) * 60 + int64_t(dos & 31) * 2;
    return true;
}

namespace {

const char* const kTempPrefix = ".qzunzip.";

// A new file in folder to decode into, locked so that no other run takes it for a stale
// one: unnamed where the file system has such files (a process killed while writing it
// leaves nothing behind), else named after our pattern (temp). -1 when none can be made.
int OpenTemporary(const std::string& folder, std::string& temp) {
    temp.clear();
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::flock(fd, LOCK_EX);
        return fd;
    }
    for (int tries = 0; tries < 16; ++tries) {
        temp = folder + kTempPrefix + "XXXXXX";
        fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) break;
        // Another run's sweep may have taken it between its creation and the lock.
        struct stat held, named;
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 && ::lstat(temp.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
    temp.clear();
    return -1;
}

// Gives the unnamed file fd a fresh name of our pattern in folder.
bool NameTemporary(int fd, const std::string& folder, std::string& temp) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int tries = 0; tries < 64; ++tries) {
        uint8_t r[6];
        if (::getrandom(r, sizeof r, 0) != ssize_t(sizeof r)) return false;
        temp = folder + kTempPrefix;
        for (uint8_t b : r) temp += letters[b % 62];
        if (LinkUnnamed(fd, temp)) return true;
        if (errno != EEXIST) break;
    }
    temp.clear();
    return false;
}

// Puts temp in dest's place. An existing destination is swapped out and then removed:
// a plain rename over it would make some file systems write the new data out at once.
bool ReplaceWith(const std::string& temp, const std::string& dest, bool exists) {
    if (exists && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, dest.c_str(), RENAME_EXCHANGE) == 0) {
        ::unlink(temp.c_str());
        return true;
    }
    return ::rename(temp.c_str(), dest.c_str()) == 0;
}

}  // namespace

TQZUnZip::TDecoded TQZUnZip::Decode(const TZipHeaderInfo& e, uint64_t dataSize, int fd) {
    TEntrySource src(*this, dataSize, e.IsEncrypted());
    TEntrySink sink(*this, fd, e.UncompressedSize);
    TDecoded d;
    FLastDecode = TDecodeResult::Complete;
    try {
        switch (e.CompressionMethod) {
            case 0: {
                std::vector<uint8_t> block(IoBlock);
                while (size_t n = src.Fill(block.data(), block.size())) sink.Write(block.data(), n);
                break;
            }
            case 1: FLastDecode = Unshrink(src, sink, *FBuffers); break;
            case 2: case 3: case 4: case 5:
                FLastDecode = Unreduce(src, sink, *FBuffers, e.CompressionMethod - 1, e.UncompressedSize);
                break;
            case 6: FLastDecode = Explode(src, sink, *FBuffers, e.Flags, e.CompressedSize, e.UncompressedSize); break;
            case 8: FLastDecode = Inflate(src, sink, *FBuffers); break;
            default: break;
        }
    } catch (const EBiggerThanUncompressed&) {
        // The entry ends here; the checks decide.
        d.Overflow = true;
    }
    d.Written = sink.Written;
    d.Crc = ~sink.Crc;
    return d;
}

bool TQZUnZip::Commit(int index, const TZipHeaderInfo& e, const std::string& dest, const TDecoded& d, bool& retry) {
    bool crcOk = d.Crc == e.CRC32;
    if (crcOk && !d.Overflow && d.Written == e.UncompressedSize) {
        if (OnEndUnZip) OnEndUnZip(this, index, dest);
        ++FFilesDone;
        return true;
    }
    // Right data in the wrong amount is a size lie; so is plain data running past its size
    // (encrypted data doing so more likely had the wrong password).
    if (crcOk || (d.Overflow && !e.IsEncrypted())) {
        std::string message =
            d.Overflow ? rtl::Format("Size mismatch: %s holds more than the stated %u bytes", e.FullName().c_str(),
                                     unsigned(e.UncompressedSize))
                       : rtl::Format("Size mismatch: %s holds %llu bytes, %u stated", e.FullName().c_str(),
                                     static_cast<unsigned long long>(d.Written), unsigned(e.UncompressedSize));
        EntryFailed(index, TEntryFault::SizeMismatch, message);
        return false;
    }
    if (e.IsEncrypted()) {
        if (OnBadPassword) {
            std::string answer = Password;
            OnBadPassword(this, index, answer);
            if (answer != Password) {
                Password = answer;
                retry = true;
                return false;
            }
        }
        SkipEntry(srBadPassword, e.FullName(), index, e, kWrongPassword);
        return false;
    }
    if (OnBadCRC) OnBadCRC(this, d.Crc, e.CRC32, index);
    --FFilesToDo;
    return false;
}

bool TQZUnZip::ExtractEntry(int index, bool& retry) {
    const TZipHeaderInfo& e = *FView->Items(index);
    if (e.FileName().empty()) return !FTesting && RecreateDirs && ExtractFolder(index, e);
    int64_t dataStart = LocateData(index, e);
    if (dataStart < 0) return false;
    std::string dest;
    if (!ChooseDestination(index, e, dest)) return false;
    if (FTesting && !CheckDecodable(index, e)) return false;
    uint64_t dataSize;
    if (!CheckPassword(index, e, dataStart, dataSize)) return false;
    if (FTesting) return Commit(index, e, dest, Decode(e, dataSize, -1), retry);
    bool exists;
    if (!MayReplace(index, e, dest, exists)) return false;

    // Decode into a new file beside the destination; it replaces the destination only
    // after its CRC and size matched.
    std::string folder = rtl::ExtractFilePath(dest);
    if (folder.empty()) folder = "./";
    if (FSwept.insert(folder).second) RemoveStaleTemporaries(folder, kTempPrefix);
    std::string temp;
    int fd = OpenTemporary(folder, temp);
    if (fd < 0) {
        SkipEntry(srCreateError, dest, index, e, rtl::SysErrorMessage(errno));
        return false;
    }
    rtl::ScopeGuard discard([&] {
        if (!temp.empty()) ::unlink(temp.c_str());
        if (fd >= 0) ::close(fd);
    });
    TDecoded d;
    try {
        d = Decode(e, dataSize, fd);
    } catch (const EDestinationWrite& ex) {
        EntryFailed(index, TEntryFault::WriteError, ex.Message + ": " + e.FullName());
        return false;
    }
    if (d.Crc != e.CRC32 || d.Overflow || d.Written != e.UncompressedSize)
        return Commit(index, e, dest, d, retry);

    mode_t mode = mode_t(0666 & ~FUmask);
    if (RetainAttributes) {
        // Permission bits only: never set-id or sticky bits.
        // A link (or other special file) is written as a plain file holding its data: its
        // own bits (0777 for a link) say nothing about that file, so the umask decides.
        uint32_t m = e.UnixMode(), type = m & S_IFMT;
        if ((m & 0777) && (type == 0 || type == S_IFREG)) mode = mode_t(m & 0777);
        if (e.ExternalFileAttributes & 1) mode &= mode_t(~0222);
    }
    ::fchmod(fd, mode);
    int64_t t;
    if (EntryUnixTime(ValidateDosDate(e.LastModFileDateTime), t)) {
        struct timespec ts[2];
        ts[0].tv_sec = ts[1].tv_sec = time_t(t);
        ts[0].tv_nsec = ts[1].tv_nsec = 0;
        ::futimens(fd, ts);
    }
    // Named (and still locked) only now, and only for the moment of the replacement.
    if ((temp.empty() && !NameTemporary(fd, folder, temp)) || !ReplaceWith(temp, dest, exists)) {
        SkipEntry(srCreateError, dest, index, e, rtl::SysErrorMessage(errno));
        return false;
    }
    temp.clear();
    bool closed = ::close(fd) == 0;
    int closeErr = errno;
    fd = -1;
    if (!closed) {
        // The data may not have reached the disk.
        ::unlink(dest.c_str());
        SkipEntry(srCreateError, dest, index, e, rtl::SysErrorMessage(closeErr));
        return false;
    }
    discard.Dismiss();
    return Commit(index, e, dest, d, retry);
}

}  // namespace zip

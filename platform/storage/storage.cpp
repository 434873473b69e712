/*
 * Loads a compound file wholly into memory as a tree of named elements and writes the tree back as
 * a whole new file. Open reads the file's bytes, OpenFromMemory patches the root entry and lets
 * libgsf parse them, and ReadElements copies every stream's bytes into the tree, so no library
 * object outlives the call. Stream reads and writes use only the root's children and mark the
 * storage dirty. Commit serialises the tree through SaveToBytes and ReplaceFile. Failures answer
 * null or false with errno set; SaveToBytes throws EStorageError.
 */
#include "platform/storage/storage.h"

#include <fcntl.h>
#include <gsf/gsf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/rtl/endian.h"
#include "platform/rtl/scope_guard.h"
#include "platform/win/replacefile.h"

namespace storage {

namespace {

// Deeper nesting than this only comes from damaged files.
constexpr int MaxDepth = 32;

void InitGsf() {
    static std::once_flag once;
    // call_once makes library setup and handler installation happen once even when several threads
    // open storages at once.
    std::call_once(once, [] {
        gsf_init();
        // Damaged files are reported through our results, not as library chatter on stderr.
        for (const char* domain : {"libgsf:msole", "libgsf"})
            g_log_set_handler(domain, GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_MESSAGE),
                              [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    });
}

template <class T>
void Unref(T* object) {
    if (object) g_object_unref(object);
}

// Reads one storage's elements; `budget` is what the file can hold at most, so that damaged
// sector chains cannot make us read more than the file's size.
bool ReadElements(GsfInfile* infile, TStorageElement& into, int depth, gsf_off_t& budget) {
    // Depth 0 is the root, so storages nested more than MaxDepth levels fail the whole read.
    if (depth > MaxDepth) return false;
    int n = gsf_infile_num_children(infile);
    for (int i = 0; i < n; ++i) {
        const char* name = gsf_infile_name_by_index(infile, i);
        GsfInput* child = gsf_infile_child_by_index(infile, i);
        // A missing name or child fails the read; the child is released by hand because no guard
        // exists yet.
        if (!child || !name) {
            Unref(child);
            return false;
        }
        auto guard = rtl::ScopeGuard([&] { Unref(child); });
        TStorageElement element;
        // A child counts as a storage only if it is an infile whose child count is not negative;
        // anything else is read as a stream.
        if (GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0) {
            element.IsStorage = true;
            if (!ReadElements(GSF_INFILE(child), element, depth + 1, budget)) return false;
        } else {
            gsf_off_t size = gsf_input_size(child);
            // The budget starts at the file's size, and each stream's size is subtracted from it.
            // With a 4096-byte file, streams claiming 3000 and then 2000 bytes fail at the second.
            if (size < 0 || size > budget) return false;
            budget -= size;
            element.Data.resize(size_t(size));
            if (size > 0 && !gsf_input_read(child, size_t(size), element.Data.data())) return false;
        }
        // emplace does not replace, so of two children with one name the first read is kept.
        into.Children.emplace(name, std::move(element));
    }
    return true;
}

bool WriteElements(GsfOutfile* outfile, const TStorageElement& from) {
    for (auto& [name, element] : from.Children) {
        GsfOutput* child = gsf_outfile_new_child(outfile, name.c_str(), element.IsStorage);
        if (!child) return false;
        auto guard = rtl::ScopeGuard([&] { Unref(child); });
        bool ok = element.IsStorage
                      ? WriteElements(GSF_OUTFILE(child), element)
                      : element.Data.empty() || gsf_output_write(child, element.Data.size(), element.Data.data());
        // The child is closed before ok is tested, so every opened child is closed even after a
        // failed write.
        if (!gsf_output_close(child) || !ok) return false;
    }
    return true;
}

bool ReadWholeFile(const std::string& fileName, std::vector<uint8_t>& bytes) {
    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    auto guard = rtl::ScopeGuard([&] { ::close(fd); });
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        // Opening a folder can succeed, so non-regular files are refused here with an errno that
        // tells callers why.
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    bytes.clear();
    uint8_t buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // End of file; an empty file succeeds with no bytes.
        if (got == 0) return true;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
}

// Writes a file that replaces another (the file a link names, not the link): a failure
// leaves the old file as it was and nothing partial behind.
bool ReplaceFile(const std::string& fileName, const std::vector<uint8_t>& bytes) {
    win::TFileReplacement out(fileName);
    if (int err = out.Open(); err != 0) {
        errno = err;
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::write(out.Handle(), bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        // A write of zero bytes would loop forever, so it is reported as a full disk.
        if (put == 0) errno = ENOSPC;
        if (put <= 0) return false;
        done += size_t(put);
    }
    const int err = out.Commit();
    // errno is set even on success, where it becomes 0.
    errno = err;
    return err == 0;
}

// The root entry has no siblings in a sound file; the reader would build the entries it
// names outside the tree and never free them, so they are cut off here.
void DropRootSiblings(std::vector<uint8_t>& bytes) {
    if (bytes.size() < 0x34) return;
    const unsigned shift = rtl::LoadLE16(bytes.data() + 0x1E);
    if (shift != 9 && shift != 12) return;  // refused by the reader anyway
    const uint64_t sector = rtl::LoadLE32(bytes.data() + 0x30);
    // The sector number is counted from the end of the first block: with shift 9 and sector 3, the
    // root starts at 4 << 9 = 2048.
    const uint64_t root = (sector + 1) << shift;
    // The 8 bytes written start at 0x44 and end at 0x4C, so this keeps the memset inside the
    // buffer.
    if (root + 0x4C > bytes.size()) return;
    std::memset(bytes.data() + root + 0x44, 0xFF, 8);  // left and right sibling: none
}

}  // namespace

std::unique_ptr<TStorage> TStorage::OpenFromMemory(const void* data, size_t size) {
    InitGsf();
    // The bytes are copied because DropRootSiblings modifies them.
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    DropRootSiblings(bytes);
    // With FALSE the input does not own the buffer; bytes is declared before the guards and is
    // destroyed after them, so the buffer outlives both library objects.
    GsfInput* input = gsf_input_memory_new(bytes.data(), gsf_off_t(size), FALSE);
    if (!input) return nullptr;
    auto inputGuard = rtl::ScopeGuard([&] { Unref(input); });
    GError* error = nullptr;
    GsfInfile* infile = gsf_infile_msole_new(input, &error);
    if (error) g_error_free(error);
    if (!infile) return nullptr;
    auto infileGuard = rtl::ScopeGuard([&] { Unref(infile); });
    std::unique_ptr<TStorage> result(new TStorage);
    gsf_off_t budget = gsf_off_t(size);
    if (!ReadElements(infile, result->FRoot, 0, budget)) return nullptr;
    // The class id is read only after the whole tree has been read.
    gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(infile), result->FClassID);
    return result;
}

std::unique_ptr<TStorage> TStorage::Open(const std::string& fileName, bool writable) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(fileName, bytes)) return nullptr;
    // Write access is checked after the read, so a missing file reports the open's errno and a
    // read-only file reports access's errno.
    if (writable && access(fileName.c_str(), W_OK) != 0) return nullptr;
    auto result = OpenFromMemory(bytes.data(), bytes.size());
    if (!result) {
        // errno 0 lets callers tell content the parser refused from the I/O failures above, which
        // leave errno as set.
        errno = 0;  // not a compound file
        return nullptr;
    }
    result->FFileName = fileName;
    result->FWritable = writable;
    return result;
}

std::unique_ptr<TStorage> TStorage::Create(const std::string& fileName) {
    InitGsf();
    std::unique_ptr<TStorage> result(new TStorage);
    result->FFileName = fileName;
    result->FWritable = true;
    // Nothing is written until Commit; the storage starts dirty so the empty file counts as
    // unsaved.
    result->FDirty = true;
    // The folder keeps its trailing slash: "docs/a.cf" gives "docs/", "/a.cf" gives "/", and a
    // bare name gives "", which is checked as the current folder.
    std::string folder = fileName.substr(0, fileName.rfind('/') == std::string::npos ? 0 : fileName.rfind('/') + 1);
    if (access(folder.empty() ? "." : folder.c_str(), W_OK) != 0) return nullptr;
    return result;
}

TStorage::~TStorage() = default;

bool TStorage::Commit() {
    if (!FWritable) {
        // Storages opened read-only refuse to commit, in the errno style of a write to a read-only
        // descriptor.
        errno = EBADF;
        return false;
    }
    std::vector<uint8_t> bytes;
    try {
        bytes = SaveToBytes();
    } catch (const EStorageError&) {
        errno = EIO;
        return false;
    }
    if (!ReplaceFile(FFileName, bytes)) return false;
    // FDirty stays set after any failure, so a later Commit can retry.
    FDirty = false;
    return true;
}

std::vector<uint8_t> TStorage::SaveToBytes() const {
    InitGsf();
    GsfOutput* memory = gsf_output_memory_new();
    if (!memory) throw EStorageError("Cannot create compound file");
    auto memoryGuard = rtl::ScopeGuard([&] { Unref(memory); });
    GsfOutfile* outfile = gsf_outfile_msole_new(memory);
    if (!outfile) throw EStorageError("Cannot create compound file");
    auto outfileGuard = rtl::ScopeGuard([&] { Unref(outfile); });
    bool zeroID = true;
    for (uint8_t b : FClassID) zeroID = zeroID && b == 0;
    // An all-zero class id is not written at all.
    if (!zeroID) gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(outfile), FClassID);
    bool ok = WriteElements(outfile, FRoot);
    // Closing the outfile finishes the container in memory, so the bytes are read only afterwards;
    // close runs even when writing the children failed.
    ok = gsf_output_close(GSF_OUTPUT(outfile)) && ok;
    if (!ok) throw EStorageError("Cannot write compound file");
    const guint8* data = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory));
    gsf_off_t size = gsf_output_size(memory);
    if (!data || size < 0) throw EStorageError("Cannot write compound file");
    // The bytes belong to memory, so they are copied before the guards release it.
    return std::vector<uint8_t>(data, data + size);
}

std::unique_ptr<rtl::TMemoryStream> TStorage::OpenStream(const std::string& name) const {
    // Only the root's direct children are looked up, so streams inside nested storages cannot be
    // reached by name here.
    auto it = FRoot.Children.find(name);
    if (it == FRoot.Children.end() || it->second.IsStorage) return nullptr;
    auto stream = std::make_unique<rtl::TMemoryStream>();
    // The stream gets a copy, so changes to it do not reach the storage until WriteStream is
    // called.
    stream->Bytes() = it->second.Data;
    return stream;
}

void TStorage::WriteStream(const std::string& name, const void* data, size_t size) {
    TStorageElement element;
    auto bytes = static_cast<const uint8_t*>(data);
    // The assign is skipped for size 0, so data may be null for an empty stream.
    if (size) element.Data.assign(bytes, bytes + size);
    // Replaces any element of that name, including a storage with all its children.
    FRoot.Children[name] = std::move(element);
    FDirty = true;
}

bool TStorage::HasStream(const std::string& name) const {
    auto it = FRoot.Children.find(name);
    // A storage of the same name answers false.
    return it != FRoot.Children.end() && !it->second.IsStorage;
}

}  // namespace storage

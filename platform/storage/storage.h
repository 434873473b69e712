// Compound files (structured storage): a root storage of named streams and sub-storages.
// The file is read whole into memory and written back through libgsf, which reads and writes
// compound files but cannot change one in place; a storage opened for writing is written to a
// temporary file in the same folder and renamed over the original by Commit; a storage released
// without Commit leaves the file as it was, so that a half-done update never reaches the disk.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/classes.h"

namespace storage {

RTL_EXCEPTION(EStorageError, rtl::Exception);

// One element of a storage: a stream's bytes or a sub-storage's elements.
struct TStorageElement {
    bool IsStorage = false;
    std::vector<uint8_t> Data;
    std::map<std::string, TStorageElement> Children;
};

class TStorage {
public:
    // Opens a compound file; nullptr when it is missing, unreadable or not a compound file.
    // After a failure of Open, Create or Commit errno holds the system's error, or 0 when the
    // file is not a compound file.
    static std::unique_ptr<TStorage> Open(const std::string& fileName, bool writable);
    // A new, empty compound file, written by Commit; nullptr when its folder cannot be written.
    static std::unique_ptr<TStorage> Create(const std::string& fileName);
    // Reads a compound file from memory; nullptr when the bytes are not one.
    static std::unique_ptr<TStorage> OpenFromMemory(const void* data, size_t size);
    ~TStorage();

    // Writes the file now (temporary file, then rename); false when that failed.
    bool Commit();

    // A stream's contents as a stream of its own; nullptr when the root has no such stream.
    std::unique_ptr<rtl::TMemoryStream> OpenStream(const std::string& name) const;
    // Creates or replaces a stream with the given contents.
    void WriteStream(const std::string& name, const void* data, size_t size);
    bool HasStream(const std::string& name) const;
    // The root's elements in name order.
    const std::map<std::string, TStorageElement>& Elements() const { return FRoot.Children; }
    // Class identifier of the root storage (16 bytes, zeros when none).
    const uint8_t* ClassID() const { return FClassID; }

    // Serialises a tree into compound-file bytes (for tests and for writing).
    std::vector<uint8_t> SaveToBytes() const;

private:
    TStorage() = default;
    std::string FFileName;
    bool FWritable = false;
    bool FDirty = false;
    TStorageElement FRoot{true, {}, {}};
    uint8_t FClassID[16] = {};
};

}  // namespace storage

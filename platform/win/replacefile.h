// A file that takes its name only once it is complete: written as an unnamed file
// (O_TMPFILE) in the folder of the file it replaces and linked in at the end, so that a
// failure, or a process killed half-way, leaves nothing behind. File systems without unnamed
// files get a named temporary file ("TempXXXXXX") there instead, removed on failure.
#pragma once

#include <sys/types.h>

#include <string>

namespace win {

// The file a name finally refers to: symbolic links are followed, a dangling last one too
// (its target is where a new file goes). Names that are no link come back as they are.
std::string ResolveFileLinks(const std::string& Path);

class TFileReplacement {
public:
    // The mode of the target when it exists, else 0666 less the umask.
    static constexpr int KeepMode = -1;

    // Target is followed through its links; nothing is created before Open.
    explicit TFileReplacement(const std::string& Target, int Mode = KeepMode);
    ~TFileReplacement();
    TFileReplacement(const TFileReplacement&) = delete;
    TFileReplacement& operator=(const TFileReplacement&) = delete;

    // Creates the file to write; 0 or the errno value.
    int Open();
    int Handle() const { return FFd; }
    // The file that Commit replaces or creates.
    const std::string& Target() const { return FTarget; }
    // Flushes the file, gives it its mode and puts it in place: over the target, or with
    // Replace false only where no file of that name exists (EEXIST otherwise). 0 or the
    // errno value; on failure the target is as it was and Discard still cleans up.
    int Commit(bool Replace = true);
    // Drops what was written.
    void Discard();

private:
    std::string FTarget, FFolder;
    std::string FTempName;  // only for file systems without unnamed files
    int FMode;
    int FFd = -1;
};

}  // namespace win

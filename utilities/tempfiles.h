// The system's temporary folder and new, empty, uniquely named files in it.
#pragma once

#include <string>

namespace utilities {

// $TMPDIR (or /tmp), ending with a separator.
std::string GetTempDirectory();
// A new empty file (mode 0600) named "Temp" and a unique part in that folder; "" when none
// can be made. The file belongs to the caller. Plaintext never goes here: the encrypted
// file engine writes beside its targets.
std::string MakeTempFileName();

}  // namespace utilities

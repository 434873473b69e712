// Setting the times of selected files and folders to one moment, as the file date and
// time dialog does on OK.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/rtl/classes.h"

namespace utilities {

// DOS date (high 16 bits) and time (low 16 bits); 0 outside 1980 to 2099. Seconds are
// rounded down to an even number.
uint32_t PackDosDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second);
// The local moment a packed value stands for; false for 0 or an impossible date.
bool UnpackDosDateTime(uint32_t Packed, std::tm& Local);

// The last-modified moment of a file or folder in local time; false when it is missing.
bool LoadFromFirstFile(const rtl::TStringList& Files, std::tm& Local);

struct TFileDateOptions {
    bool Create = false;
    bool Access = false;
    bool Modify = false;
};

// Shows "File Count:" and each path, then sets the chosen times of each item; an item that
// cannot be opened for writing gets "Handle Error". This file system keeps no settable
// creation time: asking for it is said once and skipped.
void ApplyFileDateTime(const rtl::TStringList& Files, uint32_t Packed, const TFileDateOptions& Options);

}  // namespace utilities

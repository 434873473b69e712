// A temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include "platform/rtl/temp_dir.h"

namespace qztest {

class TempDir : public rtl::TTempDir {
public:
    TempDir() : rtl::TTempDir("qztest") {}
};

}  // namespace qztest

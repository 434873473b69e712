// A shared MIME database of the test's own under a data folder, made the only one seen
// ($XDG_DATA_HOME and $XDG_DATA_DIRS point into it) while the object lives.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "test_support/env_var.h"

namespace qztest {

class MimeDatabase {
public:
    explicit MimeDatabase(const std::string& dataHome) {
        std::filesystem::create_directories(dataHome + "/mime/text");
        std::ofstream(dataHome + "/mime/globs2") << "# made by the test\n"
                                                    "50:text/plain:*.txt\n"
                                                    "60:text/x-makefile:Makefile:cs\n"
                                                    "50:text/x-csrc:*.c:cs\n"
                                                    "55:text/x-c++src:*.C:cs\n"
                                                    "40:text/x-log:*.log.txt\n";
        std::ofstream(dataHome + "/mime/text/plain.xml")
            << "<?xml version=\"1.0\"?>\n<mime-type type=\"text/plain\">\n"
               "  <comment xml:lang=\"de\">Textdokument</comment>\n"
               "  <comment>plain text document</comment>\n</mime-type>\n";
        std::ofstream(dataHome + "/mime/text/x-makefile.xml")
            << "<mime-type><comment>Makefile &amp; rules</comment></mime-type>\n";
        FHome = std::make_unique<EnvVar>("XDG_DATA_HOME", dataHome);
        FDirs = std::make_unique<EnvVar>("XDG_DATA_DIRS", dataHome + "/no-such-folder");
    }

private:
    std::unique_ptr<EnvVar> FHome, FDirs;
};

}  // namespace qztest

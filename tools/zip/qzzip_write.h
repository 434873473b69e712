// The writing commands of qzzip (add, update, freshen, delete).
#pragma once

#include <string>

bool IsWriteCommand(const std::string& cmd);
int RunWriteCommand(const std::string& cmd, int argc, char** argv);

// Which text events of the desktop type their text. A key press that types sends its text
// in the keyboard event right after its key-down; when that key ran a command, the text is
// not typed as well. Keys that SDL knows no scan code for (input methods, on-screen
// keyboards, keys remapped to spare key codes) send their text with no key-down at all:
// that text belongs to no command and is always typed, whatever key came before it.
#pragma once

#include <cstdint>

namespace vcl::screen {

class TCommandKeyText {
public:
    // Every key-down, key-up and text event, in the order they come and whichever window
    // they go to, before it is handled.
    void Arrived() { ++FCount; }
    // The number of the keyboard event being handled.
    uint64_t Current() const { return FCount; }
    // The key-down of that number ran a command: a text right after it is the same press's.
    void TookCommand(uint64_t press) { FDropped = press + 1; }
    // Whether the text event being handled is typed.
    bool Typed() const { return FCount != FDropped; }

private:
    uint64_t FCount = 0, FDropped = 0;
};

}  // namespace vcl::screen

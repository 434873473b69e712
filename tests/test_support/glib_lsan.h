// GLib allocates its first table of quarks in its library constructor and drops it (by design,
// for lock-free readers) once a process registers more quarks than it holds, as GStreamer does
// with many plug-ins installed. GLib is built without frame pointers, so the sanitizer's fast
// unwinding sees no more of that allocation than g_malloc itself: a test program that opens
// media files suppresses leaks seen only there (g_malloc0, g_new and our own allocations are
// still checked), and gives the programs it starts the same through the file beside this one.
#pragma once

namespace qztest {

inline constexpr const char* kGlibLeakSuppressions = "leak:^g_malloc$\n";
// As LSAN_OPTIONS's suppressions file.
inline constexpr const char* kGlibLeakSuppressionFile = QZ_SOURCE_DIR "/tests/test_support/glib_lsan.supp";

}  // namespace qztest

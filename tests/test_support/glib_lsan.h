// GLib allocates its first table of quarks in its library constructor and drops it (by design,
// for lock-free readers) once a process registers more quarks than it holds, as GStreamer does
// with many plug-ins installed; each larger table after it goes the same way. Only those
// blocks are suppressed, by the frames that allocate them: the growing ones in the functions
// that register a quark, the first one in the loader's run of a library's constructor (GLib's
// own constructor and quark set-up are static functions without names in Debian's stripped
// library). Every allocation our own code makes through GLib (g_malloc included) is still
// checked. GLib is built without frame pointers: the sanitizer sees those frames only when it
// unwinds each allocation in full, which these test programs ask for, and kGlibLeakOptions
// gives the programs they start.
#pragma once

namespace qztest {

inline constexpr const char* kGlibLeakSuppressions =
    "leak:^g_quark_from_string$\n"
    "leak:^g_quark_from_static_string$\n"
    "leak:^g_intern_string$\n"
    "leak:^g_intern_static_string$\n"
    "leak:^call_init$\n";
// As LSAN_OPTIONS for a program started from a test.
inline constexpr const char* kGlibLeakOptions =
    "fast_unwind_on_malloc=0:suppressions=" QZ_SOURCE_DIR "/tests/test_support/glib_lsan.supp";

}  // namespace qztest

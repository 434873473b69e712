// A Python program that holds the first record of a DBF table locked, as another xBase
// program would (a POSIX lock on the default protocol's byte: 1 GiB plus the record's offset
// in the file), while it runs the program given after the table; it ends with that
// program's status, having passed its output on.
//   python3 record_locker.py TABLE PROGRAM ARG...
#pragma once

namespace qztest {

inline constexpr const char* kRecordLocker =
    "import fcntl, os, struct, subprocess, sys\n"
    "fd = os.open(sys.argv[1], os.O_RDWR)\n"
    "header = struct.unpack('<H', os.pread(fd, 2, 8))[0]\n"
    "fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0x40000000 + header, 0)\n"
    "sys.stdout.flush()\n"
    "r = subprocess.run(sys.argv[2:])\n"
    "sys.exit(r.returncode)\n";

}  // namespace qztest

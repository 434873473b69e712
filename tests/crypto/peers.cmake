# Independent cipher libraries as references: linked into the tests only, never into qz_crypto.
find_package(PkgConfig REQUIRED)
find_package(OpenSSL REQUIRED)
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)
pkg_check_modules(GCRYPT REQUIRED IMPORTED_TARGET libgcrypt)
pkg_check_modules(BOTAN REQUIRED IMPORTED_TARGET botan-2)
set(peer_libs OpenSSL::Crypto PkgConfig::NETTLE PkgConfig::GCRYPT PkgConfig::BOTAN)

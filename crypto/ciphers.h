// The eight block ciphers by the encrypted-file format's algorithm index.
#pragma once

#include <memory>

#include "crypto/cipher_base.h"

namespace crypto {

// A new cipher for the index: 0 Blowfish, 1 CAST-128, 2 GOST, 3 IDEA, 4 MISTY1, 5 RC2,
// 6 Rijndael, 7 Twofish; null for any other index.
std::unique_ptr<TQC_blockcipher> CreateCipher(int Index);

}  // namespace crypto

/*
 * Maps a cipher index to a newly allocated block cipher object, so a caller can pick an algorithm
 * by number and own the result through a unique pointer.
 */
#include "utilities/crypto/ciphers.h"

#include "utilities/crypto/blowfish.h"
#include "utilities/crypto/cast128.h"
#include "utilities/crypto/gost.h"
#include "utilities/crypto/idea.h"
#include "utilities/crypto/misty1.h"
#include "utilities/crypto/rc2.h"
#include "utilities/crypto/rijndael.h"
#include "utilities/crypto/twofish.h"

namespace crypto {

std::unique_ptr<TQC_blockcipher> CreateCipher(int Index) {
    switch (Index) {
        case 0: return std::make_unique<TQC_blowfish>();
        case 1: return std::make_unique<TQC_cast128>();
        case 2: return std::make_unique<TQC_gost>();
        case 3: return std::make_unique<TQC_idea>();
        case 4: return std::make_unique<TQC_misty1>();
        case 5: return std::make_unique<TQC_rc2>();
        case 6: return std::make_unique<TQC_rijndael>();
        case 7: return std::make_unique<TQC_twofish>();
        // Any index outside 0..7, negative ones included, yields null rather than throwing, so
        // callers must check the result.
        default: return nullptr;
    }
}

}  // namespace crypto

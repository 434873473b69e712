/*
 * Maps the encrypted-file format's algorithm index to a newly created cipher object of the
 * matching class.
 */
#include "crypto/ciphers.h"

#include "crypto/blowfish.h"
#include "crypto/cast128.h"
#include "crypto/gost.h"
#include "crypto/idea.h"
#include "crypto/misty1.h"
#include "crypto/rc2.h"
#include "crypto/rijndael.h"
#include "crypto/twofish.h"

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
        // Out-of-range indexes, negative ones included, give null rather than throwing, so callers
        // must test the result.
        default: return nullptr;
    }
}

}  // namespace crypto

// Arbitrary key sizes (valid or not), key bytes, data lengths and call splits: a bad size
// raises the class's exception, anything else must round-trip and match the one-call
// result. SHA-1 must not depend on how the input is split.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "crypto/ciphers.h"
#include "crypto/rijndael.h"
#include "crypto/sha1.h"

namespace {

std::unique_ptr<crypto::TQC_blockcipher> Make(int i) { return crypto::CreateCipher(i & 7); }

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    int which = data[0];
    int sizeBits = int(int8_t(data[1])) * 8 + (data[2] & 0x0F);  // negative, odd and too big too
    size_t split = data[3];
    data += 4;
    size -= 4;

    auto c = Make(which);
    if ((which & 0x30) == 0x10) {
        if (auto* r = dynamic_cast<crypto::TQC_rijndael*>(c.get())) r->UseHardwareAES(false);
    }
    std::vector<uint8_t> key(128, 0);
    std::memcpy(key.data(), data, std::min<size_t>(size, 128));
    bool valid = sizeBits > 0 && sizeBits % 8 == 0 && sizeBits <= c->MaxKeySize();
    uint8_t iv[16] = {};
    std::memcpy(iv, data, std::min<size_t>(size, 16));
    try {
        c->Init(key.data(), sizeBits, (which & 0x40) ? iv : nullptr);
        Check(valid);
    } catch (const rtl::Exception&) {
        Check(!valid && !c->Initialized());
        return 0;
    }
    const std::vector<uint8_t> msg(data, data + size);
    size_t B = size_t(c->BlockSize() / 8);
    std::vector<uint8_t> whole(size), parts(msg), back(size);
    c->EncryptCBC(msg.data(), whole.data(), size);
    // in place, first piece a whole number of blocks
    size_t first = std::min(size, split * B);
    c->Reset();
    c->EncryptCBC(parts.data(), parts.data(), first);
    c->EncryptCBC(parts.data() + first, parts.data() + first, size - first);
    Check(parts == whole);
    c->Reset();
    c->DecryptCBC(whole.data(), back.data(), size);
    Check(back == msg);

    c->Reset();
    c->EncryptCFB8(msg.data(), whole.data(), size);
    c->Reset();
    size_t cut = std::min(size, split);
    c->DecryptCFB8(whole.data(), back.data(), cut);
    c->DecryptCFB8(whole.data() + cut, back.data() + cut, size - cut);
    Check(back == msg);

    crypto::TQC_sha1 h1, h2;
    uint8_t d1[20], d2[20];
    h1.Init();
    h1.Update(msg.data(), size);
    h1.Final(d1);
    h2.UseHardwareSHA(!h2.HardwareSHA());
    h2.Init();
    h2.Update(msg.data(), cut);
    h2.Update(msg.data() + cut, size - cut);
    h2.Final(d2);
    Check(std::memcmp(d1, d2, 20) == 0);
    return 0;
}

// The encrypted-file engine: files byte-identical to a writer composed here from other
// libraries' block functions and SHA-1, the edge cases of the format, and failures that
// must lose no data and leave no plaintext behind.
#include "utilities/encrypted_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "crypto/peers.h"
#include "test_support/temp_dir.h"

namespace fs = std::filesystem;
using utilities::TQZECrypto;
using Bytes = std::vector<uint8_t>;

namespace {

// Reads a whole file as raw bytes; a missing file gives an empty vector.
Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Replaces the file's whole content with data, cutting off any older and longer content.
void WriteFile(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Deterministic content: the same size and seed always give the same bytes, so each case can be
// reproduced. Each draw keeps only its low 8 bits.
Bytes RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
}

// Sorted bare names of the entries directly in dir, without recursing, so tests can compare a
// folder exactly and notice any stray temporary file.
std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs f and returns the message of the rtl::Exception it throws, or the marker (no exception).
// Exceptions of other types propagate.
std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const rtl::Exception& e) {
        return e.Message;
    }
    return "(no exception)";
}

// ---- the reference writer ------------------------------------------------------------

const peers::Cipher kPeerCipher[8] = {peers::Cipher::Blowfish, peers::Cipher::Cast128,
                                      peers::Cipher::Gost,     peers::Cipher::Idea,
                                      peers::Cipher::Misty1,   peers::Cipher::RC2,
                                      peers::Cipher::Rijndael, peers::Cipher::Twofish};
// Both tables are indexed by algorithm number, in the order of kPeerCipher: the key length each
// cipher takes from the 32-byte key buffer, and its block size. Only Rijndael and Twofish use
// 16-byte blocks.
const size_t kKeyBytes[8] = {32, 16, 32, 16, 16, 32, 32, 32};
const size_t kBlockBytes[8] = {8, 8, 8, 8, 8, 8, 16, 16};
// The 40-character tag written after the length byte, one for each algorithm; files are compared
// against it byte for byte.
const char* const kTags[8] = {"C1C02118909B9BCF57C4CFB773720423EA0ABBBA",
                              "15285659087E77B3313C9119878E873B9D3AA27D",
                              "0F068CDD5E5C651D1470C095772CDE0BC7B7271D",
                              "2853D1F1C7FBE524C961103EBC77CF9C8181A34C",
                              "D30EE03CAC992A211C7DFC8D25C4BA5C6AD9F1D9",
                              "2B69EA076BD364D53AD2617C3A0BF3387013220C",
                              "34380E57F8FBFCACBF6A15EC302EE1A148AD5296",
                              "3A70C13A7977E75260E88E3E85C851F56FA5052D"};

// One keyed block cipher from another library, with its block size B and its chaining start value
// iv.
struct TRefCipher {
    std::unique_ptr<peers::Block> block;
    size_t B = 0;
    Bytes iv;

    // Encrypts exactly one block; b must hold at least B bytes.
    Bytes E(const Bytes& b) {
        Bytes o(B);
        block->Encrypt(b.data(), o.data());
        return o;
    }
    // CBC with the tail rule; the chain moves on for whole blocks only.
    Bytes Cbc(Bytes& chain, const Bytes& in) {
        Bytes out(in.size());
        // Example with B = 8 and 13 input bytes: n = 1, so bytes 0 to 7 are XORed into chain and
        // encrypted, and chain becomes that block. Bytes 8 to 12 are XORed with the first 5 bytes
        // of E(chain), and chain does not move for them.
        size_t n = in.size() / B;
        for (size_t i = 0; i < n; ++i) {
            // chain is updated in place, so a later call continues from where this one stopped.
            // RefFile relies on this to chain the data after the name.
            for (size_t j = 0; j < B; ++j) chain[j] ^= in[i * B + j];
            chain = E(chain);
            std::copy(chain.begin(), chain.end(), out.begin() + long(i * B));
        }
        // For input shorter than one block, n is 0 and the whole input is XORed with E(chain). For
        // empty input, t is computed but not used.
        Bytes t = E(chain);
        for (size_t j = n * B; j < in.size(); ++j) out[j] = in[j] ^ t[j - n * B];
        return out;
    }
};

// Keyed from the password through another library's SHA-1; nullptr when no linked
// library has the cipher.
std::unique_ptr<TRefCipher> RefCipher(int alg, const std::string& password) {
    // The key buffer starts as 32 bytes of 0xFF, and SHA-1 fills only the first 20. A 32-byte key
    // therefore ends in twelve 0xFF bytes, while a 16-byte key is the first 16 bytes of the
    // digest.
    Bytes k(32, 0xFF);
    if (!peers::OpenSSLSha1(reinterpret_cast<const uint8_t*>(password.data()), password.size(),
                            k.data()))
        return nullptr;
    // The first linked library that can build this cipher with this key length is used.
    for (const auto& lib : peers::Libraries()) {
        auto b = peers::Make(lib, kPeerCipher[alg], k.data(), kKeyBytes[alg]);
        if (!b) continue;
        auto r = std::make_unique<TRefCipher>();
        r->block = std::move(b);
        r->B = kBlockBytes[alg];
        // The chaining start value is one block of 0xFF bytes encrypted under the key.
        r->iv = r->E(Bytes(r->B, 0xFF));
        return r;
    }
    return nullptr;
}

// The whole file as the format lays it out.
Bytes RefFile(TRefCipher& c, int alg, const std::string& password, const std::string& name,
              const Bytes& data) {
    // Same key derivation as RefCipher; this copy of the key is what the check value encrypts.
    Bytes k(32, 0xFF);
    peers::OpenSSLSha1(reinterpret_cast<const uint8_t*>(password.data()), password.size(), k.data());
    Bytes out;
    // Layout: length byte 40, the 40-character tag, the 32-byte key encrypted from iv, a 501-byte
    // name, then the data. That makes 1 + 40 + 32 + 501 = 574 bytes before the data.
    out.push_back(40);
    out.insert(out.end(), kTags[alg], kTags[alg] + 40);
    Bytes chain = c.iv;
    // The check value is the whole 32-byte key buffer, digest plus 0xFF fill. With 8- or 16-byte
    // blocks it is four or two whole blocks, with no tail.
    Bytes check = c.Cbc(chain, k);
    out.insert(out.end(), check.begin(), check.end());
    // The chain restarts at iv for the name, and the data continues the chain the name left. With
    // 501 bytes and B = 8 or 16, 496 bytes move the chain and the last 5 are a tail that does not.
    chain = c.iv;
    Bytes nameBlock(501, 0);
    // A name shorter than 501 bytes is followed by zero bytes.
    std::copy(name.begin(), name.end(), nameBlock.begin());
    Bytes encName = c.Cbc(chain, nameBlock);
    out.insert(out.end(), encName.begin(), encName.end());
    Bytes encData = c.Cbc(chain, data);
    out.insert(out.end(), encData.begin(), encData.end());
    return out;
}

// ---- every cipher at every size --------------------------------------------------------

class QzxCipherTest : public ::testing::TestWithParam<int> {};

TEST_P(QzxCipherTest, MatchesReferenceWriterAndRoundTrips) {
    const int alg = GetParam();
    // The password holds non-ASCII UTF-8 bytes and differs for each algorithm; its bytes are
    // hashed exactly as they stand.
    const std::string password = "Pass word \xc3\xa9 " + std::to_string(alg);
    auto ref = RefCipher(alg, password);
    // Skipped rather than failed when no linked library provides the cipher.
    if (!ref) GTEST_SKIP() << "no linked library has " << utilities::AlgorithmNames[size_t(alg)];
    qztest::TempDir dir;
    fs::create_directory(dir.file("out"));
    // The sizes cover empty input, both sides of the 8- and 16-byte block edges (7, 8, 9, 15, 16,
    // 17), and sizes beyond 1 MiB, so whole blocks and tails are both compared.
    for (size_t size : {0, 1, 7, 8, 9, 13, 15, 16, 17, 4096, 100000, (1 << 20) + 13}) {
        SCOPED_TRACE(std::string(utilities::AlgorithmNames[size_t(alg)]) + " size " +
                     std::to_string(size));
        // size * 8 + alg gives each size and algorithm its own data.
        Bytes data = RandomBytes(size, unsigned(size * 8 + size_t(alg)));
        std::string src = dir.file("plain.txt");
        WriteFile(src, data);
        TQZECrypto engine;
        ASSERT_TRUE(engine.EncryptFile(src, alg, password, "QZX"));
        Bytes enc = ReadFile(dir.file("plain.QZX"));
        // 574 header bytes plus one output byte per input byte, because tails are not padded.
        ASSERT_EQ(enc.size(), size + 574);
        ASSERT_TRUE(enc == RefFile(*ref, alg, password, "plain.txt", data));
        EXPECT_TRUE(TQZECrypto::IsFile_QZE_Encrypted(dir.file("plain.QZX")));

        ASSERT_TRUE(engine.DecryptFile(dir.file("plain.QZX"), dir.file("out"), password));
        ASSERT_EQ(Listing(dir.file("out")), std::vector<std::string>{"plain.txt"});
        ASSERT_TRUE(ReadFile(dir.file("out/plain.txt")) == data);
        // The decrypted file is readable and writable by its owner only.
        EXPECT_EQ(fs::status(dir.file("out/plain.txt")).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        // Removing the output lets the next size be checked against a folder that must hold
        // exactly one file.
        fs::remove(dir.file("out/plain.txt"));
    }
    // plain.txt and plain.QZX are replaced in place each round, and no temporary file is left
    // behind.
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"out", "plain.QZX", "plain.txt"}));
}

INSTANTIATE_TEST_SUITE_P(AllCiphers, QzxCipherTest, ::testing::Range(0, 8),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // space in Cast 128 is removed.
                             std::string n = utilities::AlgorithmNames[size_t(info.param)];
                             n.erase(std::remove(n.begin(), n.end(), ' '), n.end());
                             return n;
                         });

TEST(QzxReference, FilesOfTheReferenceWriterDecrypt) {
    // Stored names that are not plain file names: only the part after the last '/' is
    // used; a backslash or colon is a byte of a name here, not a folder separator.
    struct Case {
        std::string stored, published, error;
    } cases[] = {
        {"report.txt", "report.txt", ""},
        {"C:\\Docs\\old\\letter.doc", "C:\\Docs\\old\\letter.doc", ""},
        {"../../etc/passwd", "passwd", ""},
        {"dir/a\\b.txt", "a\\b.txt", ""},
        {"a\\..", "a\\..", ""},
        {"sub/dir/", "", "The file name stored in the encrypted file is not valid."},
        {"..", "", "The file name stored in the encrypted file is not valid."},
        {"x/..", "", "The file name stored in the encrypted file is not valid."},
        {".", "", "The file name stored in the encrypted file is not valid."},
        {"", "", "The file name stored in the encrypted file is not valid."},
    };
    // Algorithm 6, RijnDael. Each input is built by the reference writer, so the engine is checked
    // against files it did not write itself.
    auto ref = RefCipher(6, "pw");
    if (!ref) GTEST_SKIP() << "no reference AES";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        qztest::TempDir dir;
        fs::create_directory(dir.file("out"));
        Bytes data = RandomBytes(333, 5);
        WriteFile(dir.file("in.QZX"), RefFile(*ref, 6, "pw", c.stored, data));
        TQZECrypto engine;
        // When the name is accepted, out holds exactly the published name with the original data.
        if (c.error.empty()) {
            ASSERT_TRUE(engine.DecryptFile(dir.file("in.QZX"), dir.file("out"), "pw"));
            EXPECT_EQ(Listing(dir.file("out")), std::vector<std::string>{c.published});
            EXPECT_TRUE(ReadFile(dir.file("out/" + c.published)) == data);
        } else {
            EXPECT_EQ(MessageOf([&] { engine.DecryptFile(dir.file("in.QZX"), dir.file("out"), "pw"); }),
                      c.error);
            // A refused name writes nothing into out.
            EXPECT_TRUE(Listing(dir.file("out")).empty());
        }
    }
}

// ---- the format's edge cases ----------------------------------------------------------

TEST(QzxEngine, EmptyFileIs574BytesAndReportsZeroThenHundred) {
    qztest::TempDir dir;
    WriteFile(dir.file("empty"), {});
    TQZECrypto engine;
    std::vector<int> seen;
    engine.OnProgress = [&](TQZECrypto*, uint8_t p) { seen.push_back(p); };
    // The empty password is accepted as well.
    ASSERT_TRUE(engine.EncryptFile(dir.file("empty"), 0, "", "QZX"));
    // An empty input still gets the full 574-byte header and no data.
    EXPECT_EQ(fs::file_size(dir.file("empty.QZX")), 574u);
    // With no data to report between them, progress is just 0 at the start and 100 at the end.
    EXPECT_EQ(seen, (std::vector<int>{0, 100}));
}

TEST(QzxEngine, ProgressRisesToHundredAndHandlerErrorsAreSwallowed) {
    qztest::TempDir dir;
    WriteFile(dir.file("big.bin"), RandomBytes(3 << 20, 1));
    TQZECrypto engine;
    std::vector<int> seen;
    // The handler throws on every report, yet EncryptFile succeeds and reporting goes on to 100.
    engine.OnProgress = [&](TQZECrypto*, uint8_t p) {
        seen.push_back(p);
        throw rtl::Exception("handler failed");
    };
    ASSERT_TRUE(engine.EncryptFile(dir.file("big.bin"), 6, "x", "QZX"));
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 100);
    // Reports never go down.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    fs::create_directory(dir.file("out"));
    ASSERT_TRUE(engine.DecryptFile(dir.file("big.QZX"), dir.file("out"), "x"));

    // Decrypting counts the header as consumed: 574 of 1574 bytes.
    WriteFile(dir.file("small.bin"), RandomBytes(1000, 1));
    ASSERT_TRUE(engine.EncryptFile(dir.file("small.bin"), 6, "x", "QZX"));
    seen.clear();
    ASSERT_TRUE(engine.DecryptFile(dir.file("small.QZX"), dir.file("out"), "x"));
    // A 1000-byte input gives a 1574-byte file, and the 574 header bytes count as already read.
    // The first report is 574 * 100 / 1574 = 36.47, reported as 36, and then 100.
    EXPECT_EQ(seen, (std::vector<int>{36, 100}));
}

TEST(QzxEngine, DestinationNames) {
    struct Case {
        const char* source;
        const char* ext;
        const char* dest;
    } cases[] = {{"report.txt", "QZX", "report.QZX"},
                 {"notes", "QZX", "notes.QZX"},
                 {"a.b.txt", "QZX", "a.b.QZX"},
                 {".hidden", "QZX", ".QZX"},
                 {"x.txt", "enc", "x.enc"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        qztest::TempDir dir;
        WriteFile(dir.file(c.source), {1, 2, 3});
        TQZECrypto engine;
        // Algorithm 1 is Cast 128.
        ASSERT_TRUE(engine.EncryptFile(dir.file(c.source), 1, "k", c.ext));
        EXPECT_TRUE(fs::exists(dir.file(c.dest)));
        // Only the source and its destination remain; the source is kept.
        EXPECT_EQ(Listing(dir.path()).size(), 2u);
    }
}

TEST(QzxEngine, EncryptedTestNeedsWholeTag) {
    qztest::TempDir dir;
    struct Case {
        Bytes content;
        bool encrypted;
    };
    // A bare header for the Idea tag (algorithm 3): length byte 40, then the 40 characters.
    Bytes tag;
    tag.push_back(40);
    tag.insert(tag.end(), kTags[3], kTags[3] + 40);
    Bytes lower = tag;
    // Changing the case of one character makes the tag fail to match, so the comparison is
    // case-sensitive.
    lower[5] = uint8_t(std::tolower(lower[5]));
    Bytes longer = tag;
    longer.push_back(0);
    Bytes len41 = tag;
    len41[0] = 41;  // a length byte that would reach past the tag
    // Bytes after the tag do not matter. A file one byte short, a wrong length byte or an empty
    // file counts as not encrypted.
    Case cases[] = {{tag, true},
                    {longer, true},
                    {Bytes(tag.begin(), tag.end() - 1), false},
                    {lower, false},
                    {len41, false},
                    {{}, false}};
    for (const auto& c : cases) {
        WriteFile(dir.file("f"), c.content);
        EXPECT_EQ(TQZECrypto::IsFile_QZE_Encrypted(dir.file("f")), c.encrypted) << c.content.size();
    }
    // A missing file is reported as not encrypted, without throwing.
    EXPECT_FALSE(TQZECrypto::IsFile_QZE_Encrypted(dir.file("missing")));
}

TEST(QzxEngine, WrongPasswordLeavesNothing) {
    qztest::TempDir dir;
    fs::create_directory(dir.file("out"));
    WriteFile(dir.file("s.txt"), RandomBytes(5000, 2));
    TQZECrypto engine;
    for (int alg = 0; alg < 8; ++alg) {
        // Each encryption replaces s.QZX with the next algorithm's output.
        ASSERT_TRUE(engine.EncryptFile(dir.file("s.txt"), alg, "right", "QZX"));
        EXPECT_EQ(MessageOf([&] { engine.DecryptFile(dir.file("s.QZX"), dir.file("out"), "wrong"); }),
                  "Incorrect password.");
        EXPECT_EQ(MessageOf([&] { engine.DecryptFile(dir.file("s.QZX"), dir.file("out"), ""); }),
                  "Incorrect password.");
        // A wrong or an empty password gets the same message, and nothing is written into out, for
        // every algorithm.
        EXPECT_TRUE(Listing(dir.file("out")).empty());
    }
}

TEST(QzxEngine, ExistingTargetIsAskedAbout) {
    qztest::TempDir dir;
    fs::create_directory(dir.file("out"));
    Bytes data = RandomBytes(100, 3);
    WriteFile(dir.file("doc.txt"), data);
    TQZECrypto engine;
    ASSERT_TRUE(engine.EncryptFile(dir.file("doc.txt"), 7, "p", "QZX"));
    WriteFile(dir.file("out/doc.txt"), {9, 9, 9});

    std::vector<std::string> asked;
    // OnFileExists receives the full target path with overwrite preset to true. Setting it to
    // false keeps the old file, and DecryptFile still returns true.
    engine.OnFileExists = [&](TQZECrypto*, const std::string& name, bool& overwrite) {
        asked.push_back(name);
        EXPECT_TRUE(overwrite);
        overwrite = false;
    };
    ASSERT_TRUE(engine.DecryptFile(dir.file("doc.QZX"), dir.file("out"), "p"));
    EXPECT_EQ(asked, std::vector<std::string>{dir.file("out/doc.txt")});
    EXPECT_TRUE(ReadFile(dir.file("out/doc.txt")) == (Bytes{9, 9, 9}));
    EXPECT_EQ(Listing(dir.file("out")), std::vector<std::string>{"doc.txt"});

    // A handler that leaves overwrite true lets the file be replaced. A destination folder with a
    // trailing slash works the same way.
    engine.OnFileExists = [&](TQZECrypto*, const std::string&, bool&) {};
    ASSERT_TRUE(engine.DecryptFile(dir.file("doc.QZX"), dir.file("out") + "/", "p"));
    EXPECT_TRUE(ReadFile(dir.file("out/doc.txt")) == data);
    // Replacing leaves no temporary file beside the target.
    EXPECT_EQ(Listing(dir.file("out")), std::vector<std::string>{"doc.txt"});
}

TEST(QzxEngine, BackslashIsPartOfTheName) {
    // a\b.txt is one file here; its decrypted copy must not take the name of b.txt.
    qztest::TempDir dir;
    fs::create_directory(dir.file("out"));
    Bytes data = RandomBytes(700, 4);
    // On this platform a backslash is an ordinary byte of a file name, so a\b.txt is a single file
    // in dir.
    WriteFile(dir.file("a\\b.txt"), data);
    WriteFile(dir.file("out/b.txt"), {7, 7});
    TQZECrypto engine;
    ASSERT_TRUE(engine.EncryptFile(dir.file("a\\b.txt"), 0, "p", "QZX"));
    ASSERT_TRUE(fs::exists(dir.file("a\\b.QZX")));
    EXPECT_EQ(TQZECrypto::StoredName(dir.file("a\\b.QZX"), "p"), "a\\b.txt");
    bool asked = false;
    engine.OnFileExists = [&](TQZECrypto*, const std::string&, bool&) { asked = true; };
    ASSERT_TRUE(engine.DecryptFile(dir.file("a\\b.QZX"), dir.file("out"), "p"));
    // No question is asked, because out holds b.txt and not a\b.txt; b.txt keeps its own bytes.
    EXPECT_FALSE(asked);
    EXPECT_EQ(Listing(dir.file("out")), (std::vector<std::string>{"a\\b.txt", "b.txt"}));
    EXPECT_TRUE(ReadFile(dir.file("out/a\\b.txt")) == data);
    EXPECT_TRUE(ReadFile(dir.file("out/b.txt")) == (Bytes{7, 7}));
}

TEST(QzxEngine, RefusedInputs) {
    qztest::TempDir dir;
    fs::create_directory(dir.file("out"));
    TQZECrypto engine;
    // A plain file already named .QZX would be its own destination.
    Bytes plain = RandomBytes(64, 4);
    WriteFile(dir.file("plain.QZX"), plain);
    // The source's name is also its destination, so opening the destination is refused and the
    // plain file stays byte for byte.
    EXPECT_EQ(MessageOf([&] { engine.EncryptFile(dir.file("plain.QZX"), 0, "p", "QZX"); }),
              "Unable to open the DEST file");
    EXPECT_TRUE(ReadFile(dir.file("plain.QZX")) == plain);
    EXPECT_EQ(MessageOf([&] { engine.EncryptFile(dir.file("none.txt"), 0, "p", "QZX"); }),
              "Unable to open the SOURCE file");
    EXPECT_EQ(MessageOf([&] { engine.DecryptFile(dir.file("none.QZX"), dir.file("out"), "p"); }),
              "Unable to open the SOURCE file");
    EXPECT_EQ(MessageOf([&] { engine.DecryptFile(dir.file("plain.QZX"), dir.file("out"), "p"); }),
              "This file was not encrypted with QZExplorer.");
    // A folder given as the source is refused for decrypting and for encrypting.
    EXPECT_EQ(MessageOf([&] { engine.DecryptFile(dir.file("out"), dir.file("out"), "p"); }),
              "Unable to open the SOURCE file");
    EXPECT_EQ(MessageOf([&] { engine.EncryptFile(dir.file("out"), 0, "p", "QZX"); }),
              "Unable to open the SOURCE file");

    // Truncated files: shorter than the header, or cut inside the tag.
    WriteFile(dir.file("s.txt"), RandomBytes(40, 5));
    ASSERT_TRUE(engine.EncryptFile(dir.file("s.txt"), 2, "p", "QZX"));
    Bytes whole = ReadFile(dir.file("s.QZX"));
    // Every cut is shorter than the 574-byte header: 0 is empty, 40 stops inside the tag, 41 holds
    // the tag only, 73 adds the 32-byte check value, and 573 is one byte short. All count as not
    // encrypted and write nothing.
    for (size_t cut : {size_t(0), size_t(40), size_t(41), size_t(73), size_t(573)}) {
        WriteFile(dir.file("cut.QZX"), Bytes(whole.begin(), whole.begin() + long(cut)));
        EXPECT_EQ(MessageOf([&] { engine.DecryptFile(dir.file("cut.QZX"), dir.file("out"), "p"); }),
                  "This file was not encrypted with QZExplorer.")
            << cut;
        EXPECT_TRUE(Listing(dir.file("out")).empty());
    }
    // Cut inside the data: the format has no length or integrity code, so the rest decrypts.
    WriteFile(dir.file("cut.QZX"), Bytes(whole.begin(), whole.end() - 3));
    ASSERT_TRUE(engine.DecryptFile(dir.file("cut.QZX"), dir.file("out"), "p"));
    // The 40 plaintext bytes, less the 3 cut off, give 37.
    EXPECT_EQ(fs::file_size(dir.file("out/s.txt")), 37u);
}

// ---- injected failures ---------------------------------------------------------------

// Files beyond the limit fail with EFBIG, as a full disk fails with ENOSPC.
class FileSizeLimit {
public:
    // SIGXFSZ is ignored first; otherwise going past the limit would end the whole test process
    // instead of failing the write. Only the soft limit is lowered; the hard limit stays.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &FOld);
        FOldSig = signal(SIGXFSZ, SIG_IGN);
        rlimit r = FOld;
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    // Restores both the old limit and the old signal handler. Until then, the limit applies to the
    // whole process.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &FOld);
        signal(SIGXFSZ, FOldSig);
    }

private:
    rlimit FOld;
    sighandler_t FOldSig;
};

TEST(QzxFailures, FullDiskLosesNothing) {
    qztest::TempDir dir;
    fs::create_directory(dir.file("out"));
    Bytes data = RandomBytes(300000, 6);
    WriteFile(dir.file("big.txt"), data);
    TQZECrypto engine;
    ASSERT_TRUE(engine.EncryptFile(dir.file("big.txt"), 6, "p", "QZX"));
    Bytes enc = ReadFile(dir.file("big.QZX"));
    // Removed so that the failing encryption below starts without an existing destination.
    fs::remove(dir.file("big.QZX"));
    std::string encMsg, decMsg;
    {
        // 300000 bytes of output cannot be written under a 100000-byte limit, so the encryption
        // fails part-way through.
        FileSizeLimit limit(100000);
        encMsg = MessageOf([&] { engine.EncryptFile(dir.file("big.txt"), 6, "p", "QZX"); });
        WriteFile(dir.file("x"), {});  // (stays below the limit)
    }
    // File too large is the system's text for EFBIG, passed on in the exception.
    EXPECT_EQ(encMsg, "File too large");
    // No partial or temporary file remains next to the source.
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"big.txt", "out", "x"}));
    EXPECT_TRUE(ReadFile(dir.file("big.txt")) == data);

    WriteFile(dir.file("big.QZX"), enc);
    {
        FileSizeLimit limit(100000);
        decMsg = MessageOf([&] { engine.DecryptFile(dir.file("big.QZX"), dir.file("out"), "p"); });
    }
    EXPECT_EQ(decMsg, "File too large");
    EXPECT_TRUE(Listing(dir.file("out")).empty());
    // The failed decryption leaves the encrypted source untouched and out empty.
    EXPECT_TRUE(ReadFile(dir.file("big.QZX")) == enc);
}

TEST(QzxFailures, FailedRenameLosesNothing) {
    qztest::TempDir dir;
    fs::create_directory(dir.file("out"));
    Bytes data = RandomBytes(1000, 7);
    WriteFile(dir.file("d.txt"), data);
    TQZECrypto engine;
    // The encrypted file's name is taken by a folder that is not empty.
    fs::create_directories(dir.file("d.QZX/keep"));
    // Only a failure is required here, not a particular message. The folder and its content
    // survive, and no temporary file is left.
    EXPECT_NE(MessageOf([&] { engine.EncryptFile(dir.file("d.txt"), 0, "p", "QZX"); }), "(no exception)");
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"d.QZX", "d.txt", "out"}));
    EXPECT_TRUE(fs::is_directory(dir.file("d.QZX/keep")));
    fs::remove_all(dir.file("d.QZX"));

    // The decrypted file's name is taken by a folder; overwriting it must fail cleanly.
    ASSERT_TRUE(engine.EncryptFile(dir.file("d.txt"), 0, "p", "QZX"));
    // The folder is not empty, so a file cannot replace it.
    fs::create_directories(dir.file("out/d.txt/keep"));
    EXPECT_NE(MessageOf([&] { engine.DecryptFile(dir.file("d.QZX"), dir.file("out"), "p"); }),
              "(no exception)");
    EXPECT_EQ(Listing(dir.file("out")), std::vector<std::string>{"d.txt"});
    EXPECT_TRUE(fs::is_directory(dir.file("out/d.txt/keep")));
}

TEST(QzxFailures, MissingDestinationFolder) {
    qztest::TempDir dir;
    WriteFile(dir.file("s.txt"), {1});
    TQZECrypto engine;
    ASSERT_TRUE(engine.EncryptFile(dir.file("s.txt"), 0, "p", "QZX"));
    // A destination folder that does not exist gives the destination error.
    EXPECT_EQ(MessageOf([&] { engine.DecryptFile(dir.file("s.QZX"), dir.file("nowhere"), "p"); }),
              "Unable to open the DEST file");
}

// Runs Work in a child process with its own engine and kills the child once Work is half-way:
// after the first block of data is written, when progress is reported the second time. The
// child says so through a pipe and then waits to be killed.
void KillHalfWay(const std::function<void(TQZECrypto&)>& Work) {
    // The pipe carries one byte from child to parent once the child has reached its second
    // progress report.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        TQZECrypto engine;
        int calls = 0;
        engine.OnProgress = [&](TQZECrypto*, uint8_t) {
            if (++calls < 2) return;
            char b = 1;
            if (write(fds[1], &b, 1) != 1) _exit(4);
            // pause() waits forever, so the child is still in the middle of the work when it is
            // killed.
            for (;;) pause();
        };
        // If Work ends or throws before the second report, the child exits with 3 without writing,
        // and the parent's read then sees end of file.
        try {
            Work(engine);
        } catch (...) {
        }
        // _exit skips atexit handlers and stdio flushing, so the child runs none of the teardown
        // that belongs to the parent process.
        _exit(3);
    }
    // The parent closes its write end so that read returns 0 once the child is gone, instead of
    // blocking.
    close(fds[1]);
    char b = 0;
    ssize_t got;
    // Retries only when a signal interrupts the read.
    do got = read(fds[0], &b, 1);
    while (got < 0 && errno == EINTR);
    close(fds[0]);
    // The child is killed even if it has already ended, then reaped. A child that exited normally
    // fails the SIGKILL check.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(got, 1) << "the child ended before it was half-way";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(QzxFailures, KilledHalfWayLeavesNothing) {
    qztest::TempDir dir;
    fs::create_directory(dir.file("out"));
    Bytes data = RandomBytes(3 << 20, 8);  // more than one block of the data loop
    WriteFile(dir.file("big.txt"), data);
    // Algorithm 3, Idea. An encryption killed part-way leaves neither the encrypted file nor any
    // temporary file.
    KillHalfWay([&](TQZECrypto& engine) { engine.EncryptFile(dir.file("big.txt"), 3, "p", "QZX"); });
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"big.txt", "out"}));

    TQZECrypto engine;
    ASSERT_TRUE(engine.EncryptFile(dir.file("big.txt"), 3, "p", "QZX"));
    Bytes enc = ReadFile(dir.file("big.QZX"));
    // no partial plaintext, neither in a new file nor over an existing one
    KillHalfWay([&](TQZECrypto& engine) { engine.DecryptFile(dir.file("big.QZX"), dir.file("out"), "p"); });
    EXPECT_TRUE(Listing(dir.file("out")).empty());
    WriteFile(dir.file("out/big.txt"), {7, 7});
    // Killed half-way over an existing file, the decryption leaves the old big.txt untouched.
    KillHalfWay([&](TQZECrypto& engine) { engine.DecryptFile(dir.file("big.QZX"), dir.file("out"), "p"); });
    EXPECT_EQ(Listing(dir.file("out")), std::vector<std::string>{"big.txt"});
    EXPECT_TRUE(ReadFile(dir.file("out/big.txt")) == Bytes({7, 7}));
    // and an encrypted file being replaced stays whole
    KillHalfWay([&](TQZECrypto& engine) { engine.EncryptFile(dir.file("big.txt"), 3, "p", "QZX"); });
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"big.QZX", "big.txt", "out"}));
    EXPECT_TRUE(ReadFile(dir.file("big.QZX")) == enc);
}

TEST(QzxFailures, TooLongANameIsNamed) {
    qztest::TempDir dir;
    // the name itself is allowed; with ".QZX" added it is not
    const std::string name(253, 'n');
    WriteFile(dir.file(name), {1, 2, 3});
    TQZECrypto engine;
    EXPECT_EQ(MessageOf([&] { engine.EncryptFile(dir.file(name), 0, "p", "QZX"); }), "File name too long");
    // Nothing was created next to the source.
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{name});
}

// A full disk, made as a small file system in a mount namespace of a child's own.
TEST(QzxFailures, FullDiskIsNamed) {
    qztest::TempDir dir;
    fs::create_directory(dir.file("small"));
    Bytes data = RandomBytes(200000, 9);
    WriteFile(dir.file("big.txt"), data);
    {
        TQZECrypto engine;
        ASSERT_TRUE(engine.EncryptFile(dir.file("big.txt"), 0, "p", "QZX"));
    }
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        std::string report;
        const std::string small = dir.file("small");
        // A mount namespace of its own keeps the tmpfs out of the parent's view, and making /
        // recursively private stops the mount from propagating back. If any step fails, the child
        // reports no mount.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", small.c_str(), "tmpfs", 0, "size=128k") != 0) {
            report = "no mount";
        } else {
            TQZECrypto engine;
            // plaintext that does not fit; then ciphertext of a source that fills half
            report = MessageOf([&] { engine.DecryptFile(dir.file("big.QZX"), small, "p"); });
            for (const auto& n : Listing(small)) report += "|" + n;
            // 80000 bytes fill part of the space. The encrypted copy needs 80000 + 574 more bytes,
            // 160574 in all, which is past 131072, so it fails and only half.txt remains.
            WriteFile(small + "/half.txt", Bytes(data.begin(), data.begin() + 80000));
            report += "\n" + MessageOf([&] { engine.EncryptFile(small + "/half.txt", 0, "p", "QZX"); });
            for (const auto& n : Listing(small)) report += "|" + n;
        }
        // The results travel back as text, because checks made in the child would not reach the
        // parent's test.
        if (write(fds[1], report.data(), report.size()) != ssize_t(report.size())) _exit(4);
        _exit(0);
    }
    close(fds[1]);
    std::string report;
    char buf[256];
    // Reads until end of file, retrying on EINTR and stopping on any other error.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        report.append(buf, size_t(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Where mounting is not possible, the test is skipped rather than failed.
    if (report == "no mount") GTEST_SKIP() << "no file system of our own can be mounted here";
    EXPECT_EQ(report, "No space left on device\nNo space left on device|half.txt");
}

}  // namespace

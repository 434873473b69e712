// Encrypting and decrypting a 1 GB file with AES, beside `openssl enc -aes-256-cbc` on the
// same file in the same run (QZ_QZX_BENCH_MB changes the size). Both write real files; the
// engine also flushes its output to disk before the rename, which openssl does not.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/rtl/temp_dir.h"
#include "utilities/encrypted_files.h"

extern char** environ;

namespace {

// Built once through TheFiles and shared by all four benchmarks: the plaintext, the path the
// engine's output takes, and a folder for decrypted output.
struct Files {
    rtl::TTempDir dir{"qzbench"};
    std::string plain = dir.file("plain.bin");
    std::string encrypted = dir.file("plain.QZX");
    std::string outDir = dir.file("out");
    int64_t bytes = 0;

    Files() {
        const char* mb = std::getenv("QZ_QZX_BENCH_MB");
        // Size in MiB from the environment, 1024 by default; QZ_QZX_BENCH_MB=64 gives 67108864
        // bytes, and a value atoi reads as 0 writes an empty file.
        bytes = int64_t(mb ? std::atoi(mb) : 1024) << 20;
        std::vector<char> chunk(1 << 20);
        // Fixed seed, so the plaintext is the same on every run.
        std::mt19937 rng(1);
        for (auto& c : chunk) c = char(rng());
        std::ofstream f(plain, std::ios::binary);
        for (int64_t i = 0; i < bytes; i += int64_t(chunk.size())) {
            // The first byte of each 1 MiB chunk takes the chunk's index, wrapping after 256, so
            // consecutive chunks differ.
            chunk[0] = char(i >> 20);
            f.write(chunk.data(), std::streamsize(chunk.size()));
        }
        std::filesystem::create_directory(outDir);
    }
};

// A function-local static, so the large file is written only when the first benchmark asks for it.
Files& TheFiles() {
    static Files f;
    return f;
}

void Run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    // posix_spawnp finds openssl on PATH; a failed start or a non-zero exit aborts the whole
    // program.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) std::abort();
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

// 64 hex digits give the 32-byte key of AES-256 and 32 give the 16-byte IV, passed raw so openssl
// derives nothing from a password.
const char* kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const char* kIv = "000102030405060708090a0b0c0d0e0f";

void BM_QzxEncryptAES(benchmark::State& state) {
    Files& f = TheFiles();
    utilities::TQZECrypto engine;
    for (auto _ : state) engine.EncryptFile(f.plain, 6, "password", "QZX");
    state.SetBytesProcessed(state.iterations() * f.bytes);
}

void BM_QzxDecryptAES(benchmark::State& state) {
    Files& f = TheFiles();
    utilities::TQZECrypto engine;
    // Encrypting first when the file is absent lets decryption run alone or in any order.
    if (!std::filesystem::exists(f.encrypted)) engine.EncryptFile(f.plain, 6, "password", "QZX");
    for (auto _ : state) engine.DecryptFile(f.encrypted, f.outDir, "password");
    state.SetBytesProcessed(state.iterations() * f.bytes);
}

void BM_OpensslEncAES256CBC(benchmark::State& state) {
    Files& f = TheFiles();
    for (auto _ : state)
        Run({"openssl", "enc", "-aes-256-cbc", "-K", kKey, "-iv", kIv, "-in", f.plain, "-out",
             f.dir.file("openssl.enc")});
    state.SetBytesProcessed(state.iterations() * f.bytes);
}

void BM_OpensslDecAES256CBC(benchmark::State& state) {
    Files& f = TheFiles();
    if (!std::filesystem::exists(f.dir.file("openssl.enc")))
        Run({"openssl", "enc", "-aes-256-cbc", "-K", kKey, "-iv", kIv, "-in", f.plain, "-out",
             f.dir.file("openssl.enc")});
    for (auto _ : state)
        Run({"openssl", "enc", "-d", "-aes-256-cbc", "-K", kKey, "-iv", kIv, "-in",
             f.dir.file("openssl.enc"), "-out", f.dir.file("openssl.dec")});
    state.SetBytesProcessed(state.iterations() * f.bytes);
}

}  // namespace

// Three iterations each, timed by the wall clock, since openssl's work is done in a child process.
BENCHMARK(BM_OpensslEncAES256CBC)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QzxEncryptAES)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslDecAES256CBC)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QzxDecryptAES)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

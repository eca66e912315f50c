// The background signature check of a large pack against Botan hashing the
// same bytes in memory (the check is dominated by the digest of the file),
// and the extraction step of start-up when the licence on disk is already
// up to date.

#include "signature_bench.h"

#include <windows.h>

#include <botan/hash.h>
#include <botan/system_rng.h>
#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_pack.h"
#include "bench_timing.h"
#include "core/text.h"
#include "pack/extract_to_disk.h"
#include "pack/pack_index.h"
#include "pack/pack_keys.h"
#include "pack/pack_signature.h"
#include "pack_signer.h"
#include "pack_writer.h"
#include "vfs/file_layer_state.h"
#include "vfs/virtual_file.h"

namespace {

namespace fs = std::filesystem;
using namespace zempa;
using zempa::test::PackKeys;
using zempa::test::PackSigner;
using zempa::test::PackWriter;

constexpr int Runs = 3;

fs::path MakeFolder(const wchar_t* name) {
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    const fs::path folder = fs::path(temp) / fmt::format(L"{}_{}", name, GetCurrentProcessId());
    fs::create_directories(folder);
    return folder;
}

} // namespace

bool RunSignatureBenchmark(size_t megabytes) {
    constexpr double Target = 1.2;
    const fs::path folder = MakeFolder(L"zempa_sign_bench");
    const size_t size = megabytes << 20;
    // The pack checked is any file: only its digest and its signature count.
    std::vector<uint8_t> bytes(size);
    Botan::system_rng().randomize(bytes.data(), bytes.size());
    const fs::path big = folder / L"big_01.pswj";
    zempa::test::WriteBytes(big, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const PackSigner signer(zempa::test::SignatureAlgorithm::MlDsa65);
    signer.SignPackFile(big);
    // Its key entry lives in a small mounted pack.
    PackWriter keys(PackKeys::Random(), NameMode::PlainNames);
    keys.Add(zempa::test::PublicKeyEntry(L"big_01.pswj", signer));
    std::optional<bench::BenchPackMount> mount(std::in_place, keys, folder / L"keys.pswj", folder);
    if (!mount->Mounted()) {
        std::fprintf(stderr, "the key pack did not mount\n");
        return false;
    }
    const std::wstring path = big.wstring();
    if (!detail::CheckPackSignature(path)) {
        std::fprintf(stderr, "the benchmark pack does not verify\n");
        return false;
    }

    const auto hash = Botan::HashFunction::create_or_throw("BLAKE2b(512)");
    double verifyTime = 1e30;
    double hashTime = 1e30;
    for (int i = 0; i < Runs; ++i) {
        verifyTime = std::min(verifyTime, bench::SecondsOf([&] { VerifyPackSignature(path); }));
        hashTime = std::min(hashTime, bench::SecondsOf([&] { hash->process(bytes); }));
    }
    const double ratio = verifyTime / hashTime;
    const double mb = static_cast<double>(size) / 1e6;
    std::printf("\nsignature check of a %zu MiB pack (VerifyPackSignature) against BLAKE2b-512 of the same bytes "
                "in memory, best of %d runs\n",
                megabytes, Runs);
    std::printf("%-36s %12s %12s %8s  %s\n", "form", "check MB/s", "Botan MB/s", "ratio", "target at most 1.2");
    std::printf("%-36s %12.1f %12.1f %8.2f  %s\n", "ML-DSA-65 over BLAKE2b-512", mb / verifyTime, mb / hashTime,
                ratio, ratio <= Target ? "met" : "MISSED");

    mount.reset(); // before its folder goes
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return ratio <= Target;
}

double ExtractUpToDateLicenceMs() {
    const fs::path folder = MakeFolder(L"zempa_extract_bench");
    std::string licence(64 << 10, '\0');
    Botan::system_rng().randomize(reinterpret_cast<uint8_t*>(licence.data()), licence.size());
    PackWriter writer(PackKeys::Random(), NameMode::PlainNames);
    writer.Add(zempa::test::PlainEntry(L"tessavarinoli_cn\\License\\LICENSE.TXT", licence, EntryMethod::AesGcm,
                                       zempa::test::Compression::Zstd));
    double best = -1;
    std::optional<bench::BenchPackMount> mount(std::in_place, writer, folder / L"licence.pswj", folder);
    if (mount->Mounted()) {
        const std::wstring list[] = {(folder / L"tessavarinoli_cn" / L"License" / L"LICENSE.TXT").wstring()};
        ExtractPackFilesToDisk(list); // written once; every timed run finds it up to date
        best = 1e30;
        for (int i = 0; i < 20; ++i) {
            best = std::min(best, 1000.0 * bench::SecondsOf([&] { ExtractPackFilesToDisk(list); }));
        }
    }
    mount.reset(); // before its folder goes
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return best;
}

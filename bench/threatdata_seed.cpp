// Verifying and loading the build's seed bundle (share/glintwatch/threat-data-seed) with the
// compiled-in key, as start-up does, and the manifest verification on its own.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "ThreatDataPublicKey.h"
#include "threatdata/ThreatData.h"

namespace {

const std::filesystem::path seed = std::filesystem::path(GW_SHARE_DIR) / "threat-data-seed";

void BM_VerifyAndLoadSeed(benchmark::State& state) {
    for (auto _ : state) {
        auto bundle = gw::ThreatData::verifiedInstalledBundle(seed, gw::build::threatDataPublicKey);
        if (!bundle) {
            state.SkipWithError("the seed bundle does not verify (build the gw_threatdata_seed target)");
            break;
        }
        benchmark::DoNotOptimize(bundle);
    }
}

void BM_VerifySeedManifest(benchmark::State& state) {
    const auto manifest = gw::ThreatData::readRegularFile(seed / "manifest.json", 65'536);
    const auto signatureFile = gw::ThreatData::readRegularFile(seed / "manifest.json.sig", 256);
    const auto signature = signatureFile ? gw::ThreatData::decodeSignatureFile(*signatureFile) : std::nullopt;
    if (!manifest || !signature) {
        state.SkipWithError("no seed bundle");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(gw::ThreatData::verifyManifest(*manifest, *signature, gw::build::threatDataPublicKey));
    }
}

BENCHMARK(BM_VerifyAndLoadSeed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifySeedManifest)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

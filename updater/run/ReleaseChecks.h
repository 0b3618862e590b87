#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "updater/catalog/ReleaseManifest.h"
#include "updater/signature/CatalogSignature.h"
#include "updater/signature/TrustedKeys.h"

namespace zul {

class HttpClient;
class RunHistory;
class ScriptCatalog;
struct History;

// The archive's signature fetched by the run from the chosen server (files::kSignature of its
// files::kServerFolder) into `sigPath`, with the run's HTTP client and so its proxy and size
// rules, then the archive checked against it. A signature from an earlier run never stands in
// for this archive's; one that cannot be fetched refuses the archive as missing. Returns nothing
// when the archive is the maker's, otherwise the refusal line; a refused archive is deleted.
std::optional<std::string> fetchAndVerifySignature(const CatalogSignature& signature, HttpClient& http,
    const std::string& serverRoot, const std::string& zipPath, const std::string& sigPath);

// What the run checks of an archive before anything in it runs, and what it learnt: how its
// signature is taken ([Assinatura] and whether this folder ever accepted a signed catalog), the
// release manifest it carries, its place among the releases this folder accepted, and whether
// the catalog it brought is the one the manifest lists.
class ReleaseChecks {
public:
    // The log lines of the signature decision and of the manifest's refusals.
    static const char* const kNoKey;
    static const char* const kSwitchedOff;
    static const char* const kCheckStaysOn;
    static const char* const kSignatureNeeded;
    static const char* const kManifestUnreadable;
    static const char* const kManifestMismatch;

    // A new run, with the keys of [Assinatura] as it starts.
    void start(signature::TrustedKeys keys);

    enum class SignatureStep {
        Verify, // a key is known
        SwitchedOff, // no key, Verificar=0: the run says so and goes on unchecked
        Unchecked, // no key, nothing ever signed here: a catalog with a manifest says so
        Needed, // no key, but this folder once accepted a signed catalog: the run stops
    };
    SignatureStep signatureStep(const History& earlier);
    const signature::TrustedKeys& keys() const { return keys_; }
    void signatureVerified() { signatureVerified_ = true; }

    // The manifest inside the archive, when it has one; throws what is wrong with an unreadable one.
    void readManifest(const std::string& zipPath, std::uint64_t maxEntryBytes);
    const std::optional<ReleaseManifest>& manifest() const { return manifest_; }
    // The line an unchecked catalog with a manifest logs; empty when there is none to log.
    std::string uncheckedLine() const { return manifest_ ? uncheckedLine_ : std::string(); }

    // Why the archive may not run here, for the run's red line and the line under it.
    struct Refusal {
        std::string line;
        std::string detail;
        bool updaterTooOld = false;
    };
    // Never backwards, and never one that needs a newer updater.
    std::optional<Refusal> releaseRefusal(const History& earlier) const;
    // The open catalog against the manifest (nothing without one): what differs, or empty.
    std::string catalogDifference(ScriptCatalog& catalog) const;
    // The catalog passed: the history remembers the release (and that it was signed) for the next runs.
    void recordAccepted(RunHistory& history) const;

private:
    signature::TrustedKeys keys_;
    std::optional<ReleaseManifest> manifest_;
    bool signatureVerified_ = false;
    std::string uncheckedLine_;
};

} // namespace zul

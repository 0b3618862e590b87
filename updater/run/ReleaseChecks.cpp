#include "updater/run/ReleaseChecks.h"

#include <filesystem>
#include <system_error>

#include "common/ProgramFiles.h"
#include "updater/catalog/CatalogManifest.h"
#include "updater/download/HttpClient.h"
#include "updater/report/HistoryTable.h"
#include "updater/report/RunHistory.h"
#include "updater/run/ZipExtractor.h"

namespace zul {

const char* const ReleaseChecks::kNoKey = "Arquivo FB_ZUL.zip não verificado: nenhuma chave em [Assinatura]";
const char* const ReleaseChecks::kSwitchedOff
    = "Arquivo FB_ZUL.zip não verificado: verificação da assinatura desligada em [Assinatura] (Verificar=0)";
const char* const ReleaseChecks::kCheckStaysOn
    = "Verificar=0 em [Assinatura] não vale enquanto houver uma chave: a assinatura é verificada";
const char* const ReleaseChecks::kSignatureNeeded
    = "Assinatura do arquivo FB_ZUL.zip exigida: esta pasta já aceitou um catálogo assinado e não há chave em "
      "[Assinatura] (para atualizar sem verificar a assinatura, de propósito, escreva Verificar=0 em [Assinatura] "
      "de Files/Update.ini)";
const char* const ReleaseChecks::kManifestUnreadable = "Manifesto do arquivo FB_ZUL.zip inválido";
const char* const ReleaseChecks::kManifestMismatch = "Catálogo do arquivo FB_ZUL.zip não confere com o manifesto";

namespace {

// The log line under a refusal of an older release: what set this archive behind the newest accepted.
std::string olderReleaseDetail(const ReleaseOrder& incoming, const ReleaseOrder& newest)
{
    const std::string date = "data deste arquivo: " + incoming.released;
    if (newest.serial && !incoming.serial)
        return "Este arquivo não tem série, e o último aceito aqui tem a série " + std::to_string(*newest.serial) + " ("
            + date + ")";
    if (newest.serial && *incoming.serial < *newest.serial)
        return "Série deste arquivo: " + std::to_string(*incoming.serial)
            + "; a do último aceito aqui: " + std::to_string(*newest.serial) + " (" + date + ")";
    return "Data deste arquivo: " + incoming.released;
}

} // namespace

std::optional<std::string> fetchAndVerifySignature(const CatalogSignature& signature, HttpClient& http,
    const std::string& serverRoot, const std::string& zipPath, const std::string& sigPath)
{
    std::error_code ignored;
    std::filesystem::remove(sigPath, ignored);
    removeLeftoverParts(sigPath);
    try {
        http.BaixarArquivo(serverRoot + files::kServerFolder + files::kSignature, sigPath);
    } catch (const std::exception&) {
        std::filesystem::remove(zipPath, ignored);
        return std::string(CatalogSignature::kMissing);
    }
    return signature.VerificarAssinatura(zipPath, sigPath);
}

void ReleaseChecks::start(signature::TrustedKeys keys)
{
    keys_ = std::move(keys);
    manifest_.reset();
    signatureVerified_ = false;
    uncheckedLine_.clear();
}

// A key gone from [Assinatura] never turns the check off without a word in a folder that once
// accepted a signed catalog; Verificar=0 there turns it off on purpose. A catalog from before
// manifests runs unchecked exactly as it always did.
ReleaseChecks::SignatureStep ReleaseChecks::signatureStep(const History& earlier)
{
    signatureVerified_ = false;
    uncheckedLine_.clear();
    if (keys_.required())
        return SignatureStep::Verify;
    if (keys_.switchedOff())
        return SignatureStep::SwitchedOff;
    if (acceptedSignedCatalog(earlier))
        return SignatureStep::Needed;
    uncheckedLine_ = kNoKey;
    return SignatureStep::Unchecked;
}

void ReleaseChecks::readManifest(const std::string& zipPath, std::uint64_t maxEntryBytes)
{
    manifest_.reset();
    if (const std::optional<std::string> json = readZipEntry(zipPath, files::kManifest, maxEntryBytes))
        manifest_ = parseManifest(*json);
}

// Releases are ordered by their serial; the date orders only those of one serial or of none, so a
// maker's clock that was wrong once holds back no site. An older release (or one from before
// manifests) than the newest this folder accepted would let anyone between the site and the
// server hold it on old scripts. A catalog that asks for a newer updater would stop half-way.
std::optional<ReleaseChecks::Refusal> ReleaseChecks::releaseRefusal(const History& earlier) const
{
    if (const std::optional<ReleaseOrder> newest = newestAccepted(earlier)) {
        const std::string line = "Arquivo FB_ZUL.zip mais antigo que o último aceito aqui (" + newest->released + ")";
        if (!manifest_)
            return Refusal { line, "Este arquivo não tem manifesto" };
        const ReleaseOrder incoming { manifest_->serial, manifest_->released };
        if (comesBefore(incoming, *newest))
            return Refusal { line, olderReleaseDetail(incoming, *newest) };
    }
    if (!manifest_)
        return std::nullopt;
    const std::string& minimum = manifest_->minimumUpdater;
    if (!minimum.empty() && compareVersions(files::programVersion(), minimum) < 0)
        return Refusal { "Esta atualização requer o atualizador versão " + minimum + " ou posterior",
            std::string("Versão deste atualizador: ") + files::programVersion(), true };
    return std::nullopt;
}

std::string ReleaseChecks::catalogDifference(ScriptCatalog& catalog) const
{
    return manifest_ ? manifestDifference(catalog, *manifest_) : std::string();
}

// A signed catalog from before manifests is recorded too: the next run still knows this folder
// checks signatures.
void ReleaseChecks::recordAccepted(RunHistory& history) const
{
    if (manifest_)
        history.catalogAccepted(manifest_->released, manifest_->serial, signatureVerified_);
    else if (signatureVerified_)
        history.catalogAccepted({}, std::nullopt, true);
}

} // namespace zul

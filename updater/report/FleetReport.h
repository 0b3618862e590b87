#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The report a run sends back to the server it updated from, and that `zulpack frota` reads back
// out of the web server's access log: one GET of web/ZUL/relatorio with these fields in its query
// string and nothing else. The sender (the updater) and the reader (zulpack) take the names from
// here; docs/admin.md lists them for a site, with an example line.
namespace zul::fleet {

// web/ZUL/<kReportName>?<query>. A static web server answers 404 and logs the line.
inline constexpr const char* kReportName = "relatorio";
inline constexpr int kFormat = 1;

// The fields, in the order the updater writes them. Values are percent-encoded UTF-8.
namespace key {
inline constexpr const char* kFormato = "formato"; // kFormat
inline constexpr const char* kInstalacao = "instalacao"; // random id made once per program folder (32 hex)
inline constexpr const char* kIdentificacao = "identificacao"; // [Relatorio] Identificacao, only when set
inline constexpr const char* kAtualizador = "atualizador"; // the updater's version
inline constexpr const char* kVersaoAntes = "versao_antes"; // VERSAO as the run read it (empty: not read)
inline constexpr const char* kVersaoDepois = "versao_depois"; // VERSAO as the run left it
inline constexpr const char* kTermino = "termino"; // the history's termino: concluída, parada, interrompida
inline constexpr const char* kSaida = "saida"; // the program's exit status
inline constexpr const char* kScript = "script"; // the failing script's number, only when one failed
inline constexpr const char* kFalha = "falha"; // the failure's class (failure:: below), only when it failed
inline constexpr const char* kExecutados = "executados"; // scripts executed
inline constexpr const char* kRetomados = "retomados"; // scripts resumed
inline constexpr const char* kPulados = "pulados"; // tolerant scripts skipped
inline constexpr const char* kMotor = "motor"; // the server's ENGINE_VERSION (empty: not connected)
inline constexpr const char* kCliente = "cliente"; // the client library's version
inline constexpr const char* kRaiz = "raiz"; // the root that served, scheme://host[:port]/path/, no user info
inline constexpr const char* kCondicional = "condicional"; // the archive: desligado, baixado, 304
inline constexpr const char* kDuracao = "duracao"; // the run's duration in whole seconds
// The release's stages: their decision (liberada, retida, pausa, ignorada) and the site's place in
// their window, 0 to 1 ("0.4172"); both empty when the release has none.
inline constexpr const char* kEtapa = "etapa";
inline constexpr const char* kPosicao = "posicao";
inline constexpr const char* kCopia = "copia"; // the restore point (copy:: below), only when one was asked for
} // namespace key

// Every field a report may carry, in the order the updater writes them.
inline constexpr const char* kAllKeys[] = { key::kFormato, key::kInstalacao, key::kIdentificacao, key::kAtualizador,
    key::kVersaoAntes, key::kVersaoDepois, key::kTermino, key::kSaida, key::kScript, key::kFalha, key::kExecutados,
    key::kRetomados, key::kPulados, key::kMotor, key::kCliente, key::kRaiz, key::kCondicional, key::kDuracao,
    key::kEtapa, key::kPosicao, key::kCopia };

// The values of kCondicional.
namespace archive {
inline constexpr const char* kDesligado = "desligado"; // DownloadCondicional off: downloaded whole
inline constexpr const char* kBaixado = "baixado"; // asked, and downloaded whole
inline constexpr const char* kNaoAlterado = "304"; // the server said the kept copy is current
} // namespace archive

// The values of kCopia.
namespace copy {
inline constexpr const char* kFeita = "feita"; // made before the first script
inline constexpr const char* kFalhou = "falhou"; // refused or failed; the scripts went on
inline constexpr const char* kObrigatoria = "obrigatoria"; // refused or failed with Obrigatoria=1: none ran
} // namespace copy

// The classes of kFalha: never a message, a table name or any text of the customer's. A server
// error is "banco:<gdscode>" (fb's first status code, a number).
namespace failure {
inline constexpr const char* kBancoPrefix = "banco:"; // + gdscode of a script's or commit's server error
inline constexpr const char* kScript = "script"; // a script failed without a server error code
inline constexpr const char* kConexao = "conexao"; // the database could not be opened
inline constexpr const char* kDownload = "download"; // a download failed (reachability, library, archive)
inline constexpr const char* kAssinatura = "assinatura"; // signature or manifest refused the archive
inline constexpr const char* kAtualizador = "atualizador"; // the manifest asks for a newer updater
inline constexpr const char* kCatalogo = "catalogo"; // no catalog, or one the run could not read
inline constexpr const char* kOcupado = "ocupado"; // another run under way
inline constexpr const char* kTravado = "travado"; // the run that holds the folder is stuck
inline constexpr const char* kHistorico = "historico"; // the history could not be written
inline constexpr const char* kSinal = "sinal"; // a termination signal
inline constexpr const char* kCopia = "copia"; // the restore point failed with [Copia] Obrigatoria=1
inline constexpr const char* kOutra = "outra"; // anything else
} // namespace failure

using Fields = std::vector<std::pair<std::string, std::string>>;

// "formato=1&instalacao=...": each name and value percent-encoded (RFC 3986 unreserved kept).
std::string encodeQuery(const Fields& fields);

// The fields of a query string, decoded; nothing when it is malformed (a bad escape, a field
// without "=", a name given twice).
std::optional<Fields> decodeQuery(std::string_view query);

// One percent-encoded component, and its decoding (nothing when an escape is malformed).
std::string percentEncode(std::string_view text);
std::optional<std::string> percentDecode(std::string_view text);

} // namespace zul::fleet

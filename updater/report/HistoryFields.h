#pragma once

// The names in the lines of the history of runs (zulweb_scripts.history.jsonl): the one
// declaration the writer (RunHistory) and the readers (HistoryTable, InterruptedScript) share.
// Which event carries which field is told in docs/admin.md, section "History".
namespace zul::history {

// The values of "evento".
namespace event {
inline constexpr const char* kInicio = "inicio";
// The root that served the run failed before its archive was accepted: the other root took over.
inline constexpr const char* kTrocaServidor = "troca_servidor";
inline constexpr const char* kVersao = "versao";
inline constexpr const char* kScriptInicio = "script_inicio";
inline constexpr const char* kRetomada = "retomada";
inline constexpr const char* kComando = "comando";
inline constexpr const char* kScript = "script";
inline constexpr const char* kCatalogo = "catalogo";
inline constexpr const char* kAviso = "aviso";
// A skipped script's commit of its work before the failure was refused: that work was rolled back.
inline constexpr const char* kTrabalhoDesfeito = "trabalho_desfeito";
inline constexpr const char* kFim = "fim";
inline constexpr const char* kRelatorio = "relatorio"; // after "fim": the run's report, sent or not
// The release's stages: what they left of the selection, and the site's place.
inline constexpr const char* kEtapa = "etapa";
// The restore point before the first script: made ("feita") or not ("falhou").
inline constexpr const char* kCopia = "copia";
} // namespace event

// The fields of the lines.
namespace field {
inline constexpr const char* kEvento = "evento";
inline constexpr const char* kExecucao = "execucao";
inline constexpr const char* kInicio = "inicio";
inline constexpr const char* kServidor = "servidor";
inline constexpr const char* kAnterior = "anterior";
inline constexpr const char* kBanco = "banco";
inline constexpr const char* kVersaoAntes = "versao_antes";
inline constexpr const char* kVersaoDepois = "versao_depois";
inline constexpr const char* kNumero = "numero";
inline constexpr const char* kDescricao = "descricao";
inline constexpr const char* kSha256 = "sha256";
inline constexpr const char* kTerminador = "terminador";
inline constexpr const char* kAutoddl = "autoddl";
inline constexpr const char* kDialeto = "dialeto";
inline constexpr const char* kComando = "comando";
inline constexpr const char* kComandos = "comandos";
inline constexpr const char* kAlcancado = "alcancado";
inline constexpr const char* kExecucaoAnterior = "execucao_anterior";
inline constexpr const char* kTransacao = "transacao";
inline constexpr const char* kResultado = "resultado";
inline constexpr const char* kDuracaoMs = "duracao_ms";
inline constexpr const char* kMensagem = "mensagem";
inline constexpr const char* kIncerto = "incerto";
inline constexpr const char* kData = "data";
inline constexpr const char* kSerie = "serie";
inline constexpr const char* kAssinado = "assinado";
inline constexpr const char* kFim = "fim";
inline constexpr const char* kTermino = "termino";
inline constexpr const char* kEnviado = "enviado";
inline constexpr const char* kInstalacao = "instalacao";
// The "etapa" line's.
inline constexpr const char* kDecisao = "decisao";
inline constexpr const char* kPosicao = "posicao";
inline constexpr const char* kRetidos = "retidos";
inline constexpr const char* kArquivo = "arquivo";
inline constexpr const char* kModo = "modo";
inline constexpr const char* kBytes = "bytes";
inline constexpr const char* kRemovidas = "removidas";
} // namespace field

// The values of "resultado".
namespace result {
inline constexpr const char* kExecutado = "executado";
inline constexpr const char* kPulado = "pulado";
inline constexpr const char* kFalhou = "falhou";
// Of a restore point ("copia"):
inline constexpr const char* kFeita = "feita";
} // namespace result

// The values of "termino".
namespace ending {
inline constexpr const char* kConcluida = "concluída";
inline constexpr const char* kParada = "parada";
inline constexpr const char* kInterrompida = "interrompida";
} // namespace ending

} // namespace zul::history

/*
 * Assembles the plan as one string and returns it, writing nothing itself. Two header lines come
 * first, then one of three bodies chosen by whether scripts are pending and whether lines are held
 * back; the held lines close the text.
 */
#include "updater/report/PlanReport.h"

#include "common/Sha256.h"
#include "updater/report/TextTable.h"

namespace zul {

std::string formatPlan(const std::string& database, const std::string& numero, const std::string& data,
    const std::vector<PendingScript>& pending, const std::vector<std::string>& held)
{
    std::string out = "Banco: " + database + "\n";
    out += "Script atual: " + numero + " (" + data + ")\n";
    std::string heldText;
    for (const std::string& line : held)
        heldText += line + "\n";
    if (pending.empty() && held.empty())
        return out + "Nenhum script pendente: o banco de dados já está atualizado.\n";
    // Held lines exist here, since the case without any has just returned: one gives "1 script
    // retido", two give "2 scripts retidos".
    if (pending.empty())
        return out + "Nenhum script liberado: " + std::to_string(held.size())
            + (held.size() == 1 ? " script retido" : " scripts retidos") + " pela etapa de lançamento.\n" + heldText;
    out += std::to_string(pending.size()) + (pending.size() == 1 ? " script pendente:\n" : " scripts pendentes:\n");
    TextTable table({ "Script", "Bytes", "SHA-256", "Descrição" });
    table.alignRight(0);
    table.alignRight(1);
    // Rows keep the order of `pending`; nothing is sorted here.
    for (const PendingScript& script : pending)
        table.addRow(
            { script.numero, std::to_string(script.script.size()), sha256Hex(script.script), script.descricao });
    return out + table.render() + heldText;
}

} // namespace zul

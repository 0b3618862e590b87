#pragma once

#include "updater/catalog/DataPacket.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zul {

// The script catalog FB_ZUL.xml: a data packet whose visible records are kept in ascending
// NROSCRIPT order, optionally restricted by a selection, and walked record by record. The
// catalog is held by a window component whose name (cdsScript) starts the catalog's own
// messages. Every failure is a zul::Error carrying the message.
class ScriptCatalog {
public:
    explicit ScriptCatalog(std::string holderName = "cdsScript");
    ~ScriptCatalog();
    ScriptCatalog(const ScriptCatalog&) = delete;
    ScriptCatalog& operator=(const ScriptCatalog&) = delete;

    void setLimits(const CatalogLimits& limits) { limits_ = limits; }

    // Loads the file and orders its visible records; the view then holds all of them and
    // stands on the first. A catalog that was open is closed first. Once open, the view can be
    // walked whole and selected (SelectAfter, ClearSelection) as often as needed without loading
    // the file again.
    void OpenCatalog(const std::string& path);
    // How many times OpenCatalog was called: a run loads its catalog once (its tests count).
    std::size_t OpenCount() const { return openCount_; }

    // Restricts the view to the records whose NROSCRIPT is greater than numberText, which is
    // placed unchanged into the filter "(NROSCRIPT > " + numberText + ")". A failed selection
    // leaves the view as it was.
    void SelectAfter(const std::string& numberText);

    // Cuts the view to its first `count` records, on the first of them (a release's stages hold
    // the rest back).
    void KeepFirst(std::size_t count);

    // The view holds every visible record again. Harmless when nothing is open.
    void ClearSelection();

    // Drops the loaded table. Harmless when nothing is open.
    void Close();

    // The walk over the view.
    void First();
    void Next();
    bool Eof() const;
    std::size_t Count() const;
    std::size_t Position() const; // 1 for the first record of the view; 0 when the view is empty

    // The text of a column of the current record; the column is named without regard to case.
    // Empty when the view is empty or the value is absent.
    std::string FieldText(std::string_view column) const;
    // The same, empty when the value cannot be given (the column is absent, nothing is open):
    // the run reports a missing column itself, where it needs one.
    std::string FieldTextOrEmpty(std::string_view column) const;

private:
    [[noreturn]] void fail(const std::string& message) const;
    const DataPacket& openPacket() const;
    // The records of the view: the selection, or every visible record when there is none.
    const std::vector<DataPacket::Row>& view() const;

    std::string holderName_;
    CatalogLimits limits_;
    std::unique_ptr<DataPacket> packet_;
    std::vector<DataPacket::Row> order_; // visible records in ascending NROSCRIPT order
    std::vector<DataPacket::Row> selected_; // the selection's records
    bool isSelected_ = false;
    std::size_t current_ = 0;
    bool eof_ = true;
    std::size_t openCount_ = 0;
};

} // namespace zul

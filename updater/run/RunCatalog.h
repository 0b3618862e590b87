#pragma once

#include <exception>
#include <string>
#include <utility>

#include "updater/catalog/ScriptCatalog.h"

namespace zul {

// The catalog the archive brought, opened at most once a run: the manifest's comparison, the
// drift warning and the selection walk this one open catalog (cdsScript). It is opened by the
// first step that needs it; a catalog that cannot be read is reported by the selection, where
// the run always reported it, and the steps before it pass it over. A run that ends before the
// selection closes it, as each of those steps used to.
class RunCatalog {
public:
    RunCatalog(ScriptCatalog& catalog, std::string path)
        : catalog_(catalog)
        , path_(std::move(path))
    {
    }
    ~RunCatalog()
    {
        if (!selected_)
            catalog_.Close();
    }
    RunCatalog(const RunCatalog&) = delete;
    RunCatalog& operator=(const RunCatalog&) = delete;

    // The catalog an archive brought into the working folder `destino` (a prefix, empty for the
    // current folder): FB_ZUL.xml itself when there, otherwise the first name that differs only
    // in case (archives made where file names ignore case carry FB_ZUL.XML or fb_zul.xml). Empty
    // when there is none.
    static std::string findIn(const std::string& destino);
    // Every catalog and manifest there, under any case: the extractor never replaces a file, so
    // they go before an archive is extracted, and after one is refused.
    static void removeAllIn(const std::string& destino);

    bool found() const { return !path_.empty(); }

    // The open catalog; nothing when it cannot be read.
    ScriptCatalog* open()
    {
        if (!tried_) {
            tried_ = true;
            try {
                catalog_.ClearSelection();
                catalog_.OpenCatalog(path_);
            } catch (...) {
                failure_ = std::current_exception();
            }
        }
        return failure_ ? nullptr : &catalog_;
    }
    // The open catalog; throws what kept it from being read.
    ScriptCatalog& opened()
    {
        if (!open())
            std::rethrow_exception(failure_);
        return catalog_;
    }

    // The scripts after `numero`, the catalog on the first of them; throws what kept the catalog
    // from being read.
    std::size_t selectAfter(const std::string& numero)
    {
        ScriptCatalog& catalog = opened();
        selected_ = true;
        catalog.ClearSelection();
        catalog.SelectAfter(numero);
        catalog.First();
        return catalog.Count();
    }

private:
    ScriptCatalog& catalog_;
    std::string path_;
    bool tried_ = false;
    bool selected_ = false;
    std::exception_ptr failure_;
};

} // namespace zul

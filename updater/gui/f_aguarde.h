#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;

namespace zul::gui {

// A progress gauge with the blue fill both windows use, at 0 of 100.
QProgressBar* newGauge(QWidget* parent);

// The small always-on-top "Aguarde... " window shown while the database phase of a run works.
// It is owned by the main window and centred on it.
class TfrmAguarde : public QDialog {
    Q_OBJECT

public:
    explicit TfrmAguarde(QWidget* owner);

    QLabel* pnAguarde = nullptr;
    QProgressBar* Gauge1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace zul::gui

#ifndef TERVANE_APP_OPTIONS_H
#define TERVANE_APP_OPTIONS_H

#include <QDialog>

class QShowEvent;

namespace Ui {
class Options;
}

// The options dialog: the display update period and the module's own options form. Created once
// by the main window and shown any number of times; what it stores is the main window's business.
class Options : public QDialog
{
    Q_OBJECT

public:
    explicit Options(QWidget* parent = nullptr);
    ~Options() override;

    void setDisplayPeriodRange(int minimum, int maximum);
    // Clamped to the range by the spin box.
    void setDisplayPeriod(int milliseconds);
    int displayPeriod() const;
    void setModuleOptionsEnabled(bool enabled);
    // Host the module builds its options form into.
    QWidget* moduleOptionsWidget() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    Ui::Options* ui;
    bool firstShow = true;
};

#endif // TERVANE_APP_OPTIONS_H

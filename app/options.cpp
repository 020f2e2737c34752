#include "options.h"

#include "ui_options.h"

#include <QShowEvent>

Options::Options(QWidget* parent) : QDialog(parent), ui(new Ui::Options)
{
    ui->setupUi(this);
    ui->groupBoxAutotest->hide();
    ui->groupBoxMultimeter->hide();
}

Options::~Options()
{
    delete ui;
}

void Options::setDisplayPeriodRange(int minimum, int maximum)
{
    ui->spinBoxDisplayPeriod->setMinimum(minimum);
    ui->spinBoxDisplayPeriod->setMaximum(maximum);
}

void Options::setDisplayPeriod(int milliseconds)
{
    ui->spinBoxDisplayPeriod->setValue(milliseconds);
}

int Options::displayPeriod() const
{
    return ui->spinBoxDisplayPeriod->value();
}

void Options::setModuleOptionsEnabled(bool enabled)
{
    ui->widgetModuleOptions->setEnabled(enabled);
}

QWidget* Options::moduleOptionsWidget() const
{
    return ui->widgetModuleOptions;
}

// The size the dialog takes at its first show, with the module's options form in it, is the
// size it keeps.
void Options::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (firstShow) {
        firstShow = false;
        setMinimumSize(size());
        setMaximumSize(size());
    }
}

#include "mainwindow.h"

#include <QMessageBox>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {}

MainWindow::~MainWindow() = default;

void MainWindow::popupError(QString message)
{
    QMessageBox::critical(this, QStringLiteral("Ошибка"), message, QMessageBox::Ok);
}

#ifndef TERVANE_APP_MAINWINDOW_H
#define TERVANE_APP_MAINWINDOW_H

#include <QMainWindow>

// The program's only top-level window.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;
};

#endif // TERVANE_APP_MAINWINDOW_H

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

public slots:
    // Critical messages, requested by the message handler from any thread (queued).
    void popupError(QString message);
};

#endif // TERVANE_APP_MAINWINDOW_H

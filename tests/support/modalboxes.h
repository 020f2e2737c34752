#ifndef TERVANE_TESTS_SUPPORT_MODALBOXES_H
#define TERVANE_TESTS_SUPPORT_MODALBOXES_H

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QTimer>

#include <functional>

// A modal box runs its own event loop and would hold a waiting test forever. While one of these
// exists it looks for the active modal widget every few milliseconds (also inside the box's own
// loop): a message box is recorded and closed with its OK button, any other dialog is handed to
// onDialog (left open when that is not set). Boxes without buttons (the module's wait box) are
// left alone.
class ModalBoxes
{
public:
    struct Box
    {
        QString title;
        QString text;
        QMessageBox::Icon icon;
    };

    ModalBoxes()
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start();
    }

    QList<Box> boxes;
    std::function<void(QDialog*)> onDialog;

    bool contains(const QString& title, const QString& text) const
    {
        for (const Box& box : boxes)
            if (box.title == title && box.text == text)
                return true;
        return false;
    }

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            // A box without buttons is a wait box: the program closes it itself.
            if (!box->isVisible() || box->buttons().isEmpty())
                return;
            boxes.append({box->windowTitle(), box->text(), box->icon()});
            if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->reject();
        } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            if (onDialog && dialog->isVisible())
                onDialog(dialog);
        }
    }

    QTimer timer;
};

#endif // TERVANE_TESTS_SUPPORT_MODALBOXES_H

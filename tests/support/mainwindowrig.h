#ifndef TERVANE_TESTS_SUPPORT_MAINWINDOWRIG_H
#define TERVANE_TESTS_SUPPORT_MAINWINDOWRIG_H

#include "app/mainwindow.h"
#include "app/messagehandler.h"
#include "app/options.h"
#include "support/unusedport.h"
#include "support/workingdirectory.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStatusBar>
#include <QStringList>
#include <QWidget>

#include <memory>

// Which of the three indicator pictures a label shows: "gray", "green", "red", or "other".
inline QString ledColour(const QLabel* label)
{
    const QImage shown = label->pixmap(Qt::ReturnByValue).toImage();
    if (shown.isNull())
        return QStringLiteral("other");
    for (const char* colour : {"gray", "green", "red"}) {
        const QPixmap picture(QStringLiteral(":/icons/bullet_%1.png").arg(QLatin1String(colour)));
        if (!picture.isNull() && shown == picture.toImage())
            return QLatin1String(colour);
    }
    return QStringLiteral("other");
}

inline QStringList items(const QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// The real main window with quick access to the widgets the tests look at.
class MainWindowRig
{
public:
    // Constructs and shows the window; the first show starts the hardware search. Published,
    // as the entry does, critical messages pop up over it (with the program's message handler
    // installed).
    void open(bool publish = false)
    {
        window = std::make_unique<MainWindow>();
        window->show();
        if (publish) {
            publishMainWindow(window.get());
            published = true;
        }
    }
    // Closes (stopping the engine) and destroys the window, withdrawn first as the entry does.
    void close()
    {
        if (!window)
            return;
        window->close();
        destroy();
    }
    void destroy()
    {
        if (published) {
            publishMainWindow(nullptr);
            published = false;
        }
        window.reset();
    }
    ~MainWindowRig() { close(); }

    // A widget, layout, action or button group of the main form by object name. The options
    // dialog and the module's forms, built into the form's host widgets, reuse some of the names;
    // they are not searched.
    template <typename T>
    T* find(const QString& name) const
    {
        const QList<T*> found = window->findChildren<T*>(name);
        for (T* candidate : found)
            if (inMainForm(candidate))
                return candidate;
        return nullptr;
    }
    Options* options() const { return window->findChild<Options*>(); }
    QComboBox* crateList() const { return find<QComboBox>(QStringLiteral("comboBoxCrate")); }
    QComboBox* slotList() const { return find<QComboBox>(QStringLiteral("comboBoxSlot")); }
    QString crateLed() const { return ledColour(find<QLabel>(QStringLiteral("labelCrateLed"))); }
    QString moduleLed() const { return ledColour(find<QLabel>(QStringLiteral("labelModuleLed"))); }
    QWidget* moduleSettings() const
    {
        return find<QWidget>(QStringLiteral("widgetModuleSettings"));
    }
    QWidget* moduleControls() const
    {
        return find<QWidget>(QStringLiteral("widgetModuleControls"));
    }
    QWidget* moduleOptions() const { return options()->moduleOptionsWidget(); }
    // The module's own start button, in its settings form.
    QPushButton* moduleStartButton() const
    {
        return moduleSettings()->findChild<QPushButton*>(QStringLiteral("pushButtonStartStop"));
    }
    // The two status bar fields, in order.
    QString statusMessage() const { return statusLabel(0); }
    QString statusInfo() const { return statusLabel(1); }
    // The module areas follow the module indicator.
    bool moduleAreasEnabled() const
    {
        return moduleSettings()->isEnabled() && moduleControls()->isEnabled() &&
               moduleOptions()->isEnabled();
    }
    bool moduleAreasDisabled() const
    {
        return !moduleSettings()->isEnabled() && !moduleControls()->isEnabled() &&
               !moduleOptions()->isEnabled();
    }

    std::unique_ptr<MainWindow> window;

private:
    bool published = false;

    bool inMainForm(const QObject* object) const
    {
        static const QStringList hosts = {
            QStringLiteral("widgetModuleSettings"), QStringLiteral("widgetModuleControls"),
            QStringLiteral("widgetModuleReport"), QStringLiteral("widgetModuleInfo")};
        for (const QObject* up = object->parent(); up && up != window.get(); up = up->parent()) {
            if (qobject_cast<const Options*>(up))
                return false;
            if (hosts.contains(up->objectName()))
                return false;
        }
        return true;
    }

    QString statusLabel(int index) const
    {
        const QList<QLabel*> labels =
            window->statusBar()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
        return index < labels.size() ? labels.at(index)->text() : QString();
    }
};

#endif // TERVANE_TESTS_SUPPORT_MAINWINDOWRIG_H

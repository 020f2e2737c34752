#ifndef TERVANE_MODULES_CONTROLLOOKUP_H
#define TERVANE_MODULES_CONTROLLOOKUP_H

#include "guithread.h"

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QWidget>

// Finds the module's controls by object name among the descendants of a host widget, in the order
// the forms created them. The look-up runs in the GUI thread (widgets may gain children there).
// A single control is found by its exact name, without a regular expression: a restart reads
// some forty controls, and compiling a pattern for each cost about half a millisecond of the
// GUI thread.
class ControlLookup
{
public:
    // Object-name prefixes of the five channel controls; the channel number follows
    // ("spinBoxVoltageCh3").
    static inline const QString groupPrefix = QStringLiteral("groupBoxCh");
    static inline const QString typePrefix = QStringLiteral("comboBoxVoltageTypeCh");
    static inline const QString rangePrefix = QStringLiteral("comboBoxRangeCh");
    static inline const QString voltagePrefix = QStringLiteral("spinBoxVoltageCh");
    static inline const QString frequencyPrefix = QStringLiteral("doubleSpinBoxFrequencyCh");

    // Every descendant of type T whose object name matches the anchored pattern, in creation order.
    template <typename T>
    static QList<T*> all(const QWidget* host, const QString& pattern)
    {
        if (host == nullptr)
            return {};
        const QRegularExpression expression(pattern);
        return GuiThread::call([host, &expression] { return host->findChildren<T*>(expression); });
    }

    // The control with exactly this object name ("^spinBoxVoltage$"), or null.
    template <typename T>
    static T* named(const QWidget* host, const QString& name)
    {
        if (host == nullptr)
            return nullptr;
        return GuiThread::call([host, &name]() -> T* {
            const QList<T*> found = host->findChildren<T*>(name);
            return found.isEmpty() ? nullptr : found.first();
        });
    }

    // The control of one channel: prefix "spinBoxVoltageCh" and channel 3 look for
    // "spinBoxVoltageCh3".
    template <typename T>
    static T* channel(const QWidget* host, const QString& prefix, int channel)
    {
        return named<T>(host, prefix + QString::number(channel));
    }

    // Every channel control with that prefix ("^spinBoxVoltageCh[1-8]$"), in creation order. The
    // names are compared as text: a pattern matched against every descendant cost a restart's look
    // at the panels a tenth of a millisecond.
    template <typename T>
    static QList<T*> channels(const QWidget* host, const QString& prefix)
    {
        if (host == nullptr)
            return {};
        return GuiThread::call([host, &prefix] {
            QList<T*> found;
            for (T* control : host->findChildren<T*>()) {
                const int n = channelNumber(control, prefix);
                if (n >= 1 && n <= 8)
                    found.append(control);
            }
            return found;
        });
    }

    // The channel number a control's object name carries: the one digit after the prefix
    // ("groupBoxCh3" for prefix "groupBoxCh"), or 0 when the name is not the prefix and a digit.
    static int channelNumber(const QObject* control, const QString& prefix)
    {
        if (control == nullptr)
            return 0;
        const QString name = control->objectName();
        if (name.size() != prefix.size() + 1 || !name.startsWith(prefix))
            return 0;
        const QChar digit = name.back();
        return digit >= QLatin1Char('0') && digit <= QLatin1Char('9') ? digit.unicode() - '0' : 0;
    }
};

#endif // TERVANE_MODULES_CONTROLLOOKUP_H

#ifndef TERVANE_MODULES_CONTROLCACHE_H
#define TERVANE_MODULES_CONTROLCACHE_H

#include "controllookup.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <vector>

// The named controls of the module's forms, found in one walk of each form and kept from one look
// at the panels to the next: a restart's look walked the forms anew each time, about a tenth of a
// millisecond of the GUI thread before the module could be stopped. A control that is not kept as
// it is named (gone, renamed, or made after the walk) has its form walked again. GUI thread only.
class ControlCache
{
public:
    // The control of that name and type, as ControlLookup finds it.
    template <typename T>
    T* named(const QWidget* host, const QString& name)
    {
        if (T* control = kept<T>(formOf(host), name))
            return control;
        if (T* control = kept<T>(walk(host), name))
            return control;
        return ControlLookup::named<T>(host, name); // the name's first holder is of another type
    }
    // Every channel control of type T with that prefix, in creation order, as ControlLookup
    // finds them; the form is walked again unless all eight are kept.
    template <typename T>
    QList<T*> channels(const QWidget* host, const QString& prefix)
    {
        QList<T*> found = channelsAmong<T>(formOf(host), prefix);
        return found.size() == 8 ? found : channelsAmong<T>(walk(host), prefix);
    }

private:
    struct Form
    {
        QPointer<const QWidget> host;
        QHash<QString, QPointer<QObject>> names; // the first of each name, in creation order
        QList<QPointer<QObject>> order;          // every named descendant, in creation order
    };
    // host's form as last walked (walked now the first time).
    Form& formOf(const QWidget* host);
    // host's form walked now.
    Form& walk(const QWidget* host);

    template <typename T>
    static T* kept(const Form& form, const QString& name)
    {
        QObject* object = form.names.value(name).data();
        return object != nullptr && object->objectName() == name ? qobject_cast<T*>(object)
                                                                 : nullptr;
    }
    template <typename T>
    static QList<T*> channelsAmong(const Form& form, const QString& prefix)
    {
        QList<T*> found;
        for (const QPointer<QObject>& object : form.order)
            if (T* control = qobject_cast<T*>(object.data())) {
                const int n = ControlLookup::channelNumber(control, prefix);
                if (n >= 1 && n <= 8)
                    found.append(control);
            }
        return found;
    }

    std::vector<Form> forms;
};

#endif // TERVANE_MODULES_CONTROLCACHE_H

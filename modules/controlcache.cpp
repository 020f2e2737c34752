/*
 * Keeps a host widget's named descendants from one walk, so that later look-ups reuse them until a
 * caller walks the form again.
 */
#include "controlcache.h"

ControlCache::Form& ControlCache::formOf(const QWidget* host)
{
    // A destroyed host's pointer reads null, so a null host must not match it.
    for (Form& kept : forms)
        if (kept.host == host && host != nullptr)
            return kept;
    return walk(host);
}

ControlCache::Form& ControlCache::walk(const QWidget* host)
{
    Form* form = nullptr;
    for (Form& kept : forms)
        if (kept.host == host || kept.host.isNull())
            form = &kept; // a form that is gone makes room
    if (form == nullptr) {
        forms.emplace_back();
        form = &forms.back();
    }
    form->host = host;
    form->names.clear();
    form->order.clear();
    if (host == nullptr)
        return *form;
    for (QObject* object : host->findChildren<QObject*>()) {
        const QString name = object->objectName();
        if (name.isEmpty())
            continue;
        form->order.append(object);
        // insert() would replace the earlier object, but the first holder of a name counts.
        if (!form->names.contains(name))
            form->names.insert(name, object);
    }
    return *form;
}

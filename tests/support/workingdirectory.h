#ifndef TERVANE_TESTS_SUPPORT_WORKINGDIRECTORY_H
#define TERVANE_TESTS_SUPPORT_WORKINGDIRECTORY_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

// A fresh temporary working directory, current while the object lives: the program's settings
// and log files, a service's configuration and anything else a test writes by relative path land
// there. The previous working directory is current again afterwards, and the folder is removed.
class WorkingDirectory
{
public:
    WorkingDirectory() : previous(QDir::currentPath()) { entered = QDir::setCurrent(dir.path()); }
    ~WorkingDirectory() { QDir::setCurrent(previous); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

    // False when the folder could not be made or made current.
    bool isValid() const { return dir.isValid() && entered; }
    QString path() const { return dir.path(); }
    QString file(const QString& name) const { return dir.filePath(name); }
    void write(const QString& name, const QByteArray& content) const
    {
        QFile out(file(name));
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            out.write(content);
    }
    QByteArray read(const QString& name) const
    {
        QFile in(file(name));
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

private:
    QString previous;
    QTemporaryDir dir;
    bool entered = false;
};

#endif // TERVANE_TESTS_SUPPORT_WORKINGDIRECTORY_H

#ifndef TERVANE_TESTS_SUPPORT_CAPTUREDMESSAGES_H
#define TERVANE_TESTS_SUPPORT_CAPTUREDMESSAGES_H

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the Qt messages of every thread while it exists (one at a time), and passes them on to
// the handler that was installed before, so that the test log still shows them.
class CapturedMessages
{
public:
    CapturedMessages();
    ~CapturedMessages();
    CapturedMessages(const CapturedMessages&) = delete;
    CapturedMessages& operator=(const CapturedMessages&) = delete;

    // The texts of one level (QtCriticalMsg, QtWarningMsg ...), in the order they came.
    QStringList texts(QtMsgType type) const;
    QStringList criticals() const { return texts(QtCriticalMsg); }
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text);

    struct Message
    {
        QtMsgType type;
        QString text;
    };
    mutable QMutex mutex;
    QList<Message> messages;
    QtMessageHandler previous = nullptr;
};

#endif // TERVANE_TESTS_SUPPORT_CAPTUREDMESSAGES_H

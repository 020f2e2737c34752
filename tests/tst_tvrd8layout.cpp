// bench/tvrd8layout.py, the descriptor as the benchmark scripts hand it to the client library
// through ctypes, against vrd8api.h itself: every field at the header's offset with its size, and
// the whole descriptor's size. A layout copied by hand goes stale when the header changes.
#include "vrd8api.h"

#include <QProcess>
#include <QtTest>

#include <cstddef>

// Runs the Python script as a child process and reads its printed layout back as text, one field
// per line plus a line for the whole size. The expected figures come from the compiler through
// offsetof and sizeof, so they follow the header at each build. Both sides end up in maps keyed by
// field name, which are compared field by field, then by count and total size.
class TestTvrd8Layout : public QObject
{
    Q_OBJECT

private slots:
    void scriptLayoutIsTheHeaders();
};

// FIELD(lock) expands to {"lock", {offsetof(TVRD8, lock), sizeof(TVRD8::lock)}}, so a member
// renamed in the header stops this test from compiling.
#define FIELD(name)                                                                                \
    {                                                                                              \
#name,                                                                                     \
        {                                                                                          \
            offsetof(TVRD8, name), sizeof(TVRD8::name)                                             \
        }                                                                                          \
    }

void TestTvrd8Layout::scriptLayoutIsTheHeaders()
{
    // The list is kept by hand: a member added to TVRD8 needs an entry here too. Order is free, as
    // the map sorts by name.
    const QMap<QString, QPair<size_t, size_t>> header = {FIELD(channelTable),
                                                         FIELD(frequencyDivider),
                                                         FIELD(channelCount),
                                                         FIELD(configFlag1),
                                                         FIELD(configFlag2),
                                                         FIELD(configFlag3),
                                                         FIELD(ringMode),
                                                         FIELD(dacFrequency),
                                                         FIELD(moduleSerial),
                                                         FIELD(versionText1),
                                                         FIELD(versionText2),
                                                         FIELD(moduleChannelCount),
                                                         FIELD(magic),
                                                         FIELD(link),
                                                         FIELD(sequence),
                                                         FIELD(configured),
                                                         FIELD(configuredChannels),
                                                         FIELD(configuredTable),
                                                         FIELD(stopAnswerDue),
                                                         FIELD(lock)};
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(TERVANE_SOURCE_DIR "/bench/tvrd8layout.py")});
    // waitForFinished is also false when the interpreter could not be started, so that fails here
    // too.
    QVERIFY2(python.waitForFinished(30000) && python.exitCode() == 0,
             python.readAllStandardError().constData());
    QMap<QString, QPair<size_t, size_t>> script;
    // Stays 0 if no sizeof line arrives, which can never equal the real size.
    size_t whole = 0;
    for (const QByteArray& line : python.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        // Two words give the total, three a field: "name 8 4" is stored as offset 8, size 4. Other
        // lines, such as the empty piece after the last newline, are skipped.
        if (parts.size() == 2 && parts[0] == "sizeof")
            whole = parts[1].toULong();
        else if (parts.size() == 3)
            script.insert(QString::fromLatin1(parts[0]), {parts[1].toULong(), parts[2].toULong()});
    }
    for (auto field = header.cbegin(); field != header.cend(); ++field) {
        // Checked first because value() would return {0, 0} for an absent name and hide the cause.
        QVERIFY2(script.contains(field.key()), qPrintable(field.key() + " missing"));
        QCOMPARE(script.value(field.key()), field.value());
    }
    // Every header name was found above, so equal counts mean the script has no extra fields.
    QCOMPARE(script.size(), header.size());
    // Catches differing padding after the last field, which no offset shows.
    QCOMPARE(whole, sizeof(TVRD8));
}

QTEST_GUILESS_MAIN(TestTvrd8Layout)
#include "tst_tvrd8layout.moc"

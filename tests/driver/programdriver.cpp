// A test's hands inside the real program: a Qt generic plugin that the program loads at start
// when its environment names it (QT_PLUGIN_PATH, QT_QPA_GENERIC_PLUGINS=tervanedriver). It reads
// commands from the program's standard input, one a line, does with the widgets what a user
// would, and answers each on the standard output once done (the program's log goes to the
// standard error):
//   ready         "ready" once a module is selected and the start button can be pressed
//   mode TEXT     selects TEXT in the generation mode list; "mode"
//   voltage N MV  puts MV millivolts into channel N's voltage box; "voltage"
//   press         clicks the start button; "press"
//   waitbox       "waitbox" once the module's wait box is shown (a set-up under way)
//   hang MS       answers "hang", then keeps the interface thread busy for MS milliseconds
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGenericPlugin>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

// A control of the module's forms, which the main window hosts in widgetModuleSettings and
// widgetModuleControls (its own form reuses some of the names).
template <typename T>
T* widget(const QString& name)
{
    for (QWidget* top : QApplication::topLevelWidgets())
        for (const char* hostName : {"widgetModuleSettings", "widgetModuleControls"})
            if (auto* host = top->findChild<QWidget*>(QString::fromLatin1(hostName)))
                if (T* found = host->template findChild<T*>(name))
                    return found;
    return nullptr;
}

bool waitBoxShown()
{
    for (QWidget* top : QApplication::allWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(top);
        if (box && box->isVisible() && box->text().startsWith(QStringLiteral("Выполняется")))
            return true;
    }
    return false;
}

class ProgramDriver : public QObject
{
public:
    ProgramDriver() : input(STDIN_FILENO, QSocketNotifier::Read)
    {
        connect(&input, &QSocketNotifier::activated, this, [this] { readCommands(); });
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, this, [this] { runQueue(); });
        poll.start();
    }

private:
    void readCommands()
    {
        char chunk[512];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(chunk, int(got));
        for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            queue.append(line);
        }
        runQueue();
    }

    // Commands run in order: a waiting command holds back those behind it.
    void runQueue()
    {
        while (!queue.isEmpty()) {
            const QString line = queue.first();
            if (!run(line))
                return;
            queue.removeFirst();
        }
    }

    // False while a waiting command is not yet answered.
    bool run(const QString& line)
    {
        const QString word = line.section(QLatin1Char(' '), 0, 0);
        const QString rest = line.section(QLatin1Char(' '), 1);
        if (word == QLatin1String("ready")) {
            auto* button = widget<QPushButton>(QStringLiteral("pushButtonStartStop"));
            if (button == nullptr || !button->isEnabled() || !button->isVisible())
                return false;
            answer("ready");
        } else if (word == QLatin1String("waitbox")) {
            if (!waitBoxShown())
                return false;
            answer("waitbox");
        } else if (word == QLatin1String("mode")) {
            if (auto* box = widget<QComboBox>(QStringLiteral("comboBoxMode")))
                box->setCurrentIndex(box->findText(rest));
            answer("mode");
        } else if (word == QLatin1String("voltage")) {
            const QString box =
                QStringLiteral("spinBoxVoltageCh") + rest.section(QLatin1Char(' '), 0, 0);
            if (auto* spin = widget<QSpinBox>(box))
                spin->setValue(rest.section(QLatin1Char(' '), 1, 1).toInt());
            answer("voltage");
        } else if (word == QLatin1String("press")) {
            if (auto* button = widget<QPushButton>(QStringLiteral("pushButtonStartStop")))
                button->click();
            answer("press");
        } else if (word == QLatin1String("hang")) {
            answer("hang");
            QThread::msleep(rest.toULong());
        }
        return true;
    }

    static void answer(const char* text)
    {
        std::printf("%s\n", text);
        std::fflush(stdout);
    }

    QSocketNotifier input;
    QTimer poll;
    QByteArray pending;
    QStringList queue; // commands not yet run
};

} // namespace

class ProgramDriverPlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "programdriver.json")

public:
    QObject* create(const QString& key, const QString& parameters) override
    {
        Q_UNUSED(parameters)
        if (key.compare(QLatin1String("tervanedriver"), Qt::CaseInsensitive) != 0)
            return nullptr;
        return new ProgramDriver;
    }
};

#include "programdriver.moc"

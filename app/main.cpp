#include "app/mainwindow.h"
#include "app/messagehandler.h"
#include "app/qttranslation.h"
#include "app/setupmenu.h"
#include "app/signalwatcher.h"

#include <QApplication>
#include <QFile>
#include <QTextCodec>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const char kHelp[] =
    "Использование: tervane [--help] [--version] [--setup ФАЙЛ] [ПАРАМЕТРЫ Qt]\n"
    "Программа стенда модуля ЦАП VRD8 в крейте VRT.\n"
    "Служба крейта: 127.0.0.1, порт 11111 (другой порт задаёт переменная VRT_SERVICE_PORT).\n"
    "Настройки tervane.ini и журнал tervane.log хранятся в текущей папке.\n"
    "  -h, --help  показать эту справку и выйти\n"
    "  --version   показать версию программы и выйти\n"
    "  --setup ФАЙЛ  открыть набор ФАЙЛ (docs/setups.md) при запуске; генерация не начинается\n"
    "Стандартные параметры Qt (-platform, -style, -display ...) передаются Qt.\n";

} // namespace

int main(int argc, char* argv[])
{
    // Answered before the window system is opened, so that both work without a display.
    QByteArray startSetup; // the path's bytes, decoded as file names are once the codec is set
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--setup") == 0) {
            if (i + 1 >= argc) {
                std::fputs("tervane: --setup: нет имени файла набора\n", stderr);
                return 2;
            }
            startSetup = argv[++i];
            continue;
        }
        if (std::strncmp(argv[i], "--setup=", 8) == 0) {
            startSetup = argv[i] + 8;
            continue;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("tervane " TERVANE_VERSION "\n", stdout);
            return 0;
        }
    }
    // Heap objects, so that the order of destruction below is the one written there.
    auto application = std::make_unique<QApplication>(argc, argv);
    // Every conversion between text and local 8-bit bytes (the log, its copy on the standard
    // error stream) is in the crate system's code page. Without the codec the default stays.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1251"));
    qInstallMessageHandler(messageHandler);
    QCoreApplication::setOrganizationName(QStringLiteral("NELMAR"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("nelmar.ru"));
    QCoreApplication::setApplicationName(QStringLiteral("VRD8"));
    // Standard buttons and context menus in Russian, as the rest of the program.
    installQtTranslation(application.get());
    // A kill, Ctrl-C or a lost terminal ends the program as closing the window does, so that
    // the outputs are zeroed; it outlives the window, so that its time limit covers the end.
    SignalWatcher signalWatcher;

    auto window = std::make_unique<MainWindow>();
    if (!startSetup.isEmpty())
        window->setupMenu()->setStartSetup(QFile::decodeName(startSetup));
    window->show();
    publishMainWindow(window.get()); // from now on critical messages pop up
    signalWatcher.onShutdownRequest(window.get(), [shown = window.get()] { shown->close(); });

    const int result = application->exec();

    publishMainWindow(nullptr); // messages from the window's destruction are only logged
    window.reset();
    application.reset();
    return result;
}

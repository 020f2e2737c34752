#include "app/mainwindow.h"
#include "app/messagehandler.h"
#include "app/qttranslation.h"

#include <QApplication>
#include <QTextCodec>

#include <memory>

int main(int argc, char* argv[])
{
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

    auto window = std::make_unique<MainWindow>();
    window->show();
    publishMainWindow(window.get()); // from now on critical messages pop up

    const int result = application->exec();

    publishMainWindow(nullptr); // messages from the window's destruction are only logged
    window.reset();
    application.reset();
    return result;
}

#include "Application.h"

#include "Boxes.h"
#include "Guard.h"

#include <QFont>
#include <QSocketNotifier>
#include <QStyle>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The signal handler only writes a byte here; the event loop reads it at the other end.
int signalPipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}
}

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    UseFormFontSubstitutes();
}

void TApplication::SetTitle(const QString &title)
{
    SetApplicationTitle(title);
    setApplicationName(title);
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    bool handled = false;
    Guard([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

void TApplication::OnTerminationSignal(std::function<void()> action)
{
    terminationAction = std::move(action);
    if (signalPipe[0] != -1 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        [[maybe_unused]] const ssize_t read = ::read(signalPipe[1], bytes, sizeof bytes);
        if (terminationAction)
            Guard([this] { terminationAction(); });
    });
    struct sigaction handler = {};
    handler.sa_handler = onTerminationSignal;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGHUP, SIGINT})
        sigaction(signal, &handler, nullptr);
}

void UseFormFontSubstitutes()
{
    // The windows are laid out for "MS Sans Serif" at 11 pixels; where it is missing, a font of
    // the same metrics keeps the texts inside their boxes.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"),
                                QStringLiteral("Liberation Sans")});
}

QFont FormFont()
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

QPoint CentredIn(const QRect &area, const QSize &size)
{
    return QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, area).topLeft();
}

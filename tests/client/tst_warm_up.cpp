// The start's warm-ups begin before the application object exists, as the program's main() runs them. Qt
// takes the first thread that uses it for the application's main thread: the bus warm-up must leave that
// to the thread running main(), not to its worker. A program of its own, for that order.
#include "platform/display.h"

#include <QApplication>
#include <QTest>
#include <QThread>

#include <QtCore/private/qcoreapplication_p.h>

using namespace norva;

namespace {
QThread *mainThreadAfterWarmUp = nullptr; // Qt's main thread, right after the warm-up was started
QStringList warnings;                     // what Qt warned about while the application object was made

void recordWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        warnings.append(message);
}
} // namespace

class TestWarmUp : public QObject
{
    Q_OBJECT
private slots:
    void theThreadOfMainStaysQtsMainThread()
    {
        QCOMPARE(mainThreadAfterWarmUp, QThread::currentThread());
        QCOMPARE(qApp->thread(), QThread::currentThread());
        QVERIFY2(warnings.filter(QStringLiteral("main() thread")).isEmpty(), qPrintable(warnings.join(u'\n')));
        platform::sessionBusWarmedUp(); // as the window does once it is up
    }
};

int main(int argc, char *argv[])
{
    platform::warmUpSessionBus();
    mainThreadAfterWarmUp = QCoreApplicationPrivate::theMainThread.loadRelaxed();
    const QtMessageHandler previous = qInstallMessageHandler(recordWarnings);
    QApplication application(argc, argv);
    qInstallMessageHandler(previous);
    TestWarmUp test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_warm_up.moc"

#include "platform/local_http.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPromise>
#include <QThread>
#include <QTimer>

#include <QCoroFuture>
#include <QCoroNetworkReply>

#include <memory>

namespace norva::http {

QNetworkAccessManager &network()
{
    // Made on the first call as a child of the application object, which must exist by then and
    // must live on the calling thread.
    static QNetworkAccessManager *manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

QNetworkRequest requestFor(const QString &url)
{
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Connection", "close");
    return request;
}

namespace {

Reply readWhole(QNetworkReply &reply)
{
    Reply result;
    // Without an HTTP answer the attribute is missing and toInt gives 0. A 404 keeps its status
    // and body, and error stays empty.
    result.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply.readAll();
    result.contentType = reply.header(QNetworkRequest::ContentTypeHeader).toByteArray();
    if (result.status == 0)
        result.error = reply.errorString();
    return result;
}

// The thread of the background manager and an object living in it; both end when the application does.
class BackgroundNetwork
{
public:
    BackgroundNetwork()
    {
        m_thread.setObjectName(QStringLiteral("norva-network"));
        m_context.moveToThread(&m_thread);
        m_thread.start();
        // quit() may be called from any thread, so the direct connection stops the event loop at
        // once instead of queueing a call into it.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &m_context, [this] {
            m_thread.quit();
        }, Qt::DirectConnection);
    }
    ~BackgroundNetwork()
    {
        m_thread.quit();
        m_thread.wait();
    }

    QObject *context() { return &m_context; }
    // Made, used and destroyed on the background thread only.
    QNetworkAccessManager &manager()
    {
        if (!m_manager) {
            m_manager = new QNetworkAccessManager;
            // QThread still carries out deferred deletions as it finishes, so the manager is
            // destroyed on the thread that made it.
            QObject::connect(&m_thread, &QThread::finished, m_manager, &QObject::deleteLater);
        }
        return *m_manager;
    }

private:
    QThread m_thread;
    QObject m_context;
    QNetworkAccessManager *m_manager = nullptr;
};

BackgroundNetwork &background()
{
    static BackgroundNetwork instance;
    return instance;
}

} // namespace

QCoro::Task<Reply> getInBackground(QNetworkRequest request)
{
    // Shared because both lambdas need the promise and QPromise cannot be copied.
    auto promise = std::make_shared<QPromise<Reply>>();
    QFuture<Reply> answer = promise->future();
    promise->start();
    BackgroundNetwork &network = background();
    const bool queued = QMetaObject::invokeMethod(network.context(), [&network, promise, request] {
        QNetworkReply *reply = network.manager().get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, [promise, reply] {
            // The answer is read into a value before the reply is scheduled for deletion, so no
            // network object crosses to the awaiting thread.
            promise->addResult(readWhole(*reply));
            promise->finish();
            reply->deleteLater();
        });
    }, Qt::QueuedConnection);
    if (!queued) {
        Reply none;
        none.error = QStringLiteral("the network thread has ended");
        co_return none;
    }
    co_return co_await answer;
}

QCoro::Task<Reply> finish(QNetworkReply *sent)
{
    // The coroutine may resume from inside the reply's own signal, where deleting it directly
    // would be an error; deleteLater waits for the event loop.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        sent, [](QNetworkReply *r) { r->deleteLater(); });
    co_await qCoro(reply.get()).waitForFinished();
    co_return readWhole(*reply);
}

QCoro::Task<Reply> finishWithin(QNetworkReply *sent, int limitMs)
{
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        sent, [](QNetworkReply *r) { r->deleteLater(); });
    // A precise timer: a coarse one may fire a twentieth early, and a request abandoned early would read as
    // a server that refused rather than one that does not answer. The timer and its handler belong to the
    // reply, not to this frame: the abort finishes the reply at once, and this frame may be gone before the
    // handler has returned.
    auto *limit = new QTimer(reply.get());
    limit->setSingleShot(true);
    limit->setTimerType(Qt::PreciseTimer);
    const auto timedOut = std::make_shared<bool>(false);
    QObject::connect(limit, &QTimer::timeout, reply.get(), [timedOut, r = reply.get()] {
        *timedOut = true;
        r->abort();
    });
    limit->start(limitMs);
    co_await qCoro(reply.get()).waitForFinished();
    limit->stop();
    Reply result = readWhole(*reply);
    result.timedOut = *timedOut;
    co_return result;
}

} // namespace norva::http

// Requests to the companion server on this PC, through one network manager for the whole application.
#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

#include <QCoroTask>

class QNetworkAccessManager;
class QNetworkReply;

namespace norva::http {

// The manager's replies outlive any screen, so work a closed screen started still completes.
QNetworkAccessManager &network();

// Every request on a connection of its own, closed once the reply is read.
QNetworkRequest requestFor(const QString &url);

struct Reply
{
    int status = 0; // 0: no reply at all
    QByteArray body;
    QByteArray contentType;
    QString error; // why there is no reply
    bool timedOut = false; // abandoned at its time limit, with no answer
};

// Waits for the reply and reads it whole; the reply object goes once read.
QCoro::Task<Reply> finish(QNetworkReply *sent);
// The same, abandoning the request when it has not finished within `limitMs`: the reply then says it timed
// out. The limit is the request's own timer, never a reading of the clock afterwards.
QCoro::Task<Reply> finishWithin(QNetworkReply *sent, int limitMs);

// A GET whose answer may run to megabytes: the request and every piece of its answer are handled by a
// network manager on a thread of its own, so the UI thread only receives the whole answer at the end.
QCoro::Task<Reply> getInBackground(QNetworkRequest request);

} // namespace norva::http

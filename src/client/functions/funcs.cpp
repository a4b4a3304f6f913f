/*
 * Turns JSON values and lists into console text, and sends the shared text over the link.
 * textForm() handles one value and the JSON listForm() calls it for each item, while the
 * string-list overload copies its texts directly. sendMessage() prints a console line whenever it
 * reports an outcome other than Sent.
 */
#include "functions/funcs.h"

#include "platform/console.h"
#include "socketio/socketio.h"
#include "protocol/app_rules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace norva {

QString textForm(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // Whole numbers lose the decimal point, so 3.0 reads "3"; others get 17 digits, enough to
        // restore the exact double, so 0.1 reads "0.10000000000000001".
        return number == double(qint64(number)) ? QString::number(qint64(number))
                                                : QString::number(number, 'g', 17);
    }
    case QJsonValue::Array:
        // Strings inside a nested array keep their JSON quotes, unlike a string passed on its own.
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("null");
}

QString listForm(const QJsonArray &values)
{
    QString text = QStringLiteral("[");
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0)
            text += QStringLiteral(", ");
        text += textForm(values.at(i));
    }
    return text + QLatin1Char(']');
}

QString listForm(const QStringList &texts)
{
    // Two brackets plus a separator's room per text: "ab" and "c" reserve 9 for the 7 characters
    // of [ab, c], so the appends need no regrowth.
    qsizetype length = 2;
    for (const QString &text : texts)
        length += text.size() + 2;
    QString out;
    out.reserve(length);
    out += QLatin1Char('[');
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out += QStringLiteral(", ");
        out += texts[i];
    }
    out += QLatin1Char(']');
    return out;
}

ConnectionFunctions::Outcome ConnectionFunctions::sendMessage(sio::Socket &socket, const QString &text)
{
    if (text.isEmpty()) {
        console::print(QStringLiteral("Text Empty"));
        return Outcome::Empty;
    }
    // Each text holds the whole shared text: while the link is down, a newer one may stand for older ones.
    if (socket.emitEvent(QLatin1String(protocol::app::textEvent), QJsonArray{text}, sio::Socket::Buffering::LatestPrevails) ==
        sio::Socket::Emitted::TooLarge) {
        // The size is given in UTF-8 bytes, not QString units: "ü" is one unit but two bytes.
        console::print(
            QStringLiteral("❌ Text too large to sync: %1 bytes, the server takes at most %2 in one message")
                .arg(text.toUtf8().size())
                .arg(socket.manager()->maxPayload()));
        return Outcome::TooLarge;
    }
    // Every emit result except TooLarge counts as sent, including a text still buffered.
    return Outcome::Sent;
}

} // namespace norva

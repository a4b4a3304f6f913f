// Compares a script's observations with the expected ones: every key the expectation names must be present
// with the same value (the script may report more).
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

inline QString mismatch(const QJsonObject &expected, const QJsonObject &actual)
{
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        if (!actual.contains(it.key()))
            return QStringLiteral("missing \"%1\"").arg(it.key());
        const QJsonValue got = actual.value(it.key());
        if (it.value().isObject() && got.isObject()) {
            const QString inner = mismatch(it.value().toObject(), got.toObject());
            if (!inner.isEmpty())
                return it.key() + QStringLiteral(".") + inner;
        } else if (got != it.value()) {
            return QStringLiteral("\"%1\": expected %2, got %3")
                .arg(it.key(),
                     QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("v"), it.value()}})
                                           .toJson(QJsonDocument::Compact)),
                     QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("v"), got}})
                                           .toJson(QJsonDocument::Compact)));
        }
    }
    return {};
}

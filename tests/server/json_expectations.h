// Compares a script's observations with the expected ones: every key the expectation names must be present
// with the same value (the script may report more).
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "server_process.h"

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

// Runs a conformance script against a port and judges its one-line verdict against `expected`.
// Returns what went wrong, or an empty text when the script saw what was expected.
inline QString scenarioProblem(const QString &script, const QString &name, quint16 port, const QByteArray &expected)
{
    QString problem;
    const QByteArray line = runConformanceScript(script, {name, QString::number(port)}, &problem);
    if (!problem.isEmpty())
        return problem;
    const QJsonObject observed = QJsonDocument::fromJson(line).object();
    const QString verdict = QString::fromUtf8(line);
    if (observed.isEmpty() || observed.contains(QStringLiteral("failure")) ||
        observed.contains(QStringLiteral("watchdog")))
        return QStringLiteral("the script failed: ") + verdict;
    const QJsonObject want = QJsonDocument::fromJson(expected).object();
    if (want.isEmpty())
        return QStringLiteral("the expectation is not valid JSON");
    const QString difference = mismatch(want, observed);
    return difference.isEmpty() ? QString() : difference + QStringLiteral("\n") + verdict;
}

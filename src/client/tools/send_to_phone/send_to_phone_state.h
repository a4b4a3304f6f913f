// The send-to-phone screen's state: what the companion server offers the phone, polled every 2 s; drops of
// files and folders turned into paths and registered with it; and the withdrawal of everything offered.
#pragma once

#include "notifications/notifier.h"
#include "system/styles.h"

#include <QJsonArray>
#include <QObject>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

class QTimer;

namespace norva {

class SendToPhoneState : public QObject
{
    Q_OBJECT
public:
    static constexpr int pollPeriodMs = 2000;

    explicit SendToPhoneState(QObject *parent = nullptr);
    ~SendToPhoneState() override;

    QString baseUrl = QStringLiteral("http://127.0.0.1:8000");
    QJsonArray files; // the server's last list, or the last drop's paths, whichever came last
    bool isCancelling = false;
    QTimer *pollTimer = nullptr;
    bool isDragging = false;
    AppTextStyles textStyles;

    // Where the banners of a failed drop go.
    void setNotifier(std::shared_ptr<Notifier> notifier) { m_notifier = std::move(notifier); }

    // Starts the poll: the first one 2 s from now, then one every 2 s.
    void fetchTiming();
    QCoro::Task<> fetchFilesFromServer();
    // The Cancel button: asks the server to forget every offered file.
    QCoro::Task<> deleteFileFromServer();
    // A completed drop: the dropped paths in the order they came.
    QCoro::Task<> handleDrop(QStringList paths);
    void setDragging(bool dragging);
    // The screen closes: no poll starts any more, and work under way no longer changes the screen.
    void close();

signals:
    void changed();

private:
    // Every file below a dropped folder (on a worker; throws at the first folder it cannot read).
    static QCoro::Task<QStringList> getFilesInDirectory(QString folder);
    // Registers the paths with the server at `baseUrl` and says the outcome on the console. It needs no
    // state, so a drop whose screen has closed meanwhile still registers. Yields why the server did not
    // take them, or nothing when it did.
    static QCoro::Task<std::optional<QString>> sendFilePathsToServer(QString baseUrl, QStringList paths);
    void showError(const QString &message);

    std::shared_ptr<Notifier> m_notifier;
    bool m_closed = false;
};

} // namespace norva

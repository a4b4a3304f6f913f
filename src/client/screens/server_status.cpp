#include "server_status.h"

#include "dashboard_parts.h"
#include "notifications/notification_class.h"
#include "platform/console.h"
#include "shell/navigation_stack.h"
#include "shell/picture.h"
#include "socketio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <QCoroFuture>

#include <stdexcept>

namespace {

constexpr qreal W = 850;
constexpr qreal H = 550;

QString describe(const std::exception &error)
{
    return QString::fromUtf8(error.what()); // our failures carry UTF-8 texts
}

// Writes the bundled server into a new, uniquely named directory directly inside the system's
// temporary directory, which stays behind. Yields the path, or throws with the reason.
QString writeServerCopy(const QString &asset)
{
    QTemporaryDir directory(QDir::tempPath() + QStringLiteral("/XXXXXX"));
    if (!directory.isValid())
        throw std::runtime_error(directory.errorString().toStdString());
    directory.setAutoRemove(false);

    QFile source(asset);
    if (!source.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("%1: %2").arg(asset, source.errorString()).toStdString());
    const QByteArray bytes = source.readAll();

    const QString path = directory.path() + QStringLiteral("/server.exe");
    QFile target(path);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate) || target.write(bytes) != bytes.size() ||
        !target.flush())
        throw std::runtime_error(QStringLiteral("%1: %2").arg(path, target.errorString()).toStdString());
    target.close();
    // Systems other than Windows run only files marked executable.
    target.setPermissions(target.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser |
                          QFileDevice::ExeGroup | QFileDevice::ExeOther);
    return path;
}

struct CopyResult
{
    QString path;
    QString error;
};

CopyResult copyServer(const QString &asset)
{
    try {
        return {writeServerCopy(asset), {}};
    } catch (const std::exception &error) {
        return {{}, describe(error)};
    }
}

bool isDirectory(const QString &path)
{
    return QFileInfo(path).isDir();
}

} // namespace

ServerStatusState::ServerStatusState(ServerStatusServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
}

QString ServerStatusState::getPcName() const
{
    const QString name = m_services.computerName ? m_services.computerName() : QString();
    return name.isEmpty() ? QStringLiteral("Unknown") : name;
}

void ServerStatusState::onPowerTapped()
{
    // A start or stop already under way owns the flags; overlapping ones would only leak a server.
    if (isBusy)
        return;
    if (isOnline)
        stopServer();
    else
        startServer();
}

QCoro::Task<> ServerStatusState::openReceivedFolder()
{
    // Nobody awaits this task: whatever escapes ends here, as one console line.
    try {
        const QPointer<ServerStatusState> self(this);
        // g++ 12 mishandles temporaries of conditional expressions inside coroutines: keep them out.
        const QString path = receivedFolderPath();
        bool exists = false;
        if (!path.isEmpty()) {
            QFuture<bool> asking = QtConcurrent::run(isDirectory, path);
            exists = co_await asking;
            if (!self)
                co_return;
        }
        if (exists)
            m_services.openFolder(path);
        else
            console::print(QStringLiteral("Folder does not exist"));
    } catch (const std::exception &error) {
        console::reportUnhandled(error);
    }
}

void ServerStatusState::onSyncHovered(bool hovered)
{
    isSyncHovered = hovered;
    emit changed();
}

void ServerStatusState::onUploadHovered(bool hovered)
{
    isUploadHovered = hovered;
    emit changed();
}

QString ServerStatusState::receivedFolderPath() const
{
    return m_services.receivedFolder ? m_services.receivedFolder() : QString();
}

QString ServerStatusState::besideClientPath() const
{
    // The executable's directory with "/server.exe" appended as it is.
    const QString directory = m_services.clientDirectory ? m_services.clientDirectory() : QString();
    return directory + QStringLiteral("/server.exe");
}

QCoro::Task<QString> ServerStatusState::extractServer()
{
    // g++ 12 miscompiles lambdas and temporaries inside co_await expressions: the worker gets a plain
    // function, and its future is awaited from a local.
    QFuture<CopyResult> copying = QtConcurrent::run(copyServer, m_services.serverAsset);
    const CopyResult copy = co_await copying;
    if (!copy.error.isEmpty())
        throw std::runtime_error(copy.error.toStdString());
    co_return copy.path;
}

QCoro::Task<> ServerStatusState::startServer()
{
    const QPointer<ServerStatusState> self(this);
    if (serverProcess) {
        const QString pid = QString::number(*serverProcess);
        console::print(QStringLiteral("Server is already running with PID: ") + pid);
        isOnline = true;
        emit changed();
        showSuccess(QStringLiteral(" Client  is already running with PID: ") + pid);
        connectSocket();
        co_return;
    }
    try {
        isBusy = true;
        emit changed();

        QString path = besideClientPath();
        if (QFileInfo(path).isFile()) {
            console::print(QStringLiteral("Production server found at: ") + path);
            showSuccess(QStringLiteral(" Client Start Successfully"));
        } else {
            path = co_await extractServer();
            if (!self)
                co_return;
            console::print(QStringLiteral("Development server extracted at: ") + path);
        }

        const auto launcher = m_services.launcher;
        const QStringList noArguments;
        const qint64 pid = co_await launcher->startDetached(path, noArguments);
        if (!self)
            co_return;
        serverProcess = pid;

        connectSocket();
        console::print(QStringLiteral("✅ Server started with PID: ") + QString::number(pid));

        const auto settings = m_services.settings;
        co_await settings->writeInt(serverPidKey, pid);
        if (!self)
            co_return;
        isOnline = true;
        isBusy = false;
        emit changed();
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        console::print(QStringLiteral("❌ Failed to start server: ") + describe(error));
        showError(QStringLiteral("Failed to start server: ") + describe(error));
        isBusy = false;
        emit changed();
    }
}

QCoro::Task<> ServerStatusState::stopServer()
{
    const QPointer<ServerStatusState> self(this);
    isBusy = true;
    emit changed();
    try {
        const auto settings = m_services.settings;
        const auto shell = m_services.shell;
        const std::optional<qint64> storedPid = co_await settings->readInt(serverPidKey);
        if (!self)
            co_return;
        const QStringList byImage{QStringLiteral("/IM"), QStringLiteral("server.exe"), QStringLiteral("/F")};
        const QString taskkill = QStringLiteral("taskkill");
        const int exitCode = co_await shell->runThroughShell(taskkill, byImage);
        if (!self)
            co_return;
        if (exitCode == 0) {
            co_await settings->remove(serverPidKey);
            if (!self)
                co_return;
            isOnline = false;
            serverProcess.reset();
            emit changed();
            showSuccess(QStringLiteral("Server stopped successfully"));
        } else if (storedPid) {
            const QString pid = QString::number(*storedPid);
            console::print(QStringLiteral("Pid: ") + pid);
            // Only ever a companion server: a stored id can outlive its process and name another program.
            const QStringList byId{QStringLiteral("/PID"), pid, QStringLiteral("/F"), QStringLiteral("/FI"),
                                   QStringLiteral("IMAGENAME eq server.exe")};
            co_await shell->runThroughShell(taskkill, byId);
            if (!self)
                co_return;
            isOnline = false;
            serverProcess.reset();
            emit changed();
        } else {
            console::print(QStringLiteral("❌ Failed to stop server."));
            showError(QStringLiteral("Failed to stop server"));
        }
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        console::print(QStringLiteral("❌ Error stopping the server: ") + describe(error));
        showError(QStringLiteral("Error stopping server: ") + describe(error));
    }
    isBusy = false;
    emit changed();
}

void ServerStatusState::connectSocket()
{
    try {
        norva::sio::ClientOptions options;
        options.transports = QStringList{QStringLiteral("websocket")};
        options.autoConnect = false;
        socket = norva::sio::io(serverUrl, options);
        if (!socket)
            throw std::runtime_error("no link for " + serverUrl.toStdString());
        socket->open();
        const QPointer<ServerStatusState> self(this);
        socket->on(QStringLiteral("connect"), [self](const QJsonArray &) {
            if (self)
                self->onSocketConnected();
        });
        socket->on(QStringLiteral("disconnect"), [self](const QJsonArray &args) {
            if (self)
                self->onSocketDisconnected(args.isEmpty() ? QString() : args.first().toString());
        });
    } catch (const std::exception &) {
        showError(QStringLiteral("Failed to connect to Server Socket!"));
    }
}

void ServerStatusState::onSocketConnected()
{
    console::print(QStringLiteral("Connected: ") + socket->id());
    socket->emitEvent(QStringLiteral("message"), QJsonArray{QStringLiteral("Client Connected")});
    isOnline = true;
    emit changed();
}

void ServerStatusState::onSocketDisconnected(const QString &)
{
    console::print(QStringLiteral("Disconnected"));
    isOnline = false;
    emit changed();
}

void ServerStatusState::showSuccess(const QString &message)
{
    Notifications().showSuccessNotification(message, m_context);
}

void ServerStatusState::showError(const QString &message)
{
    Notifications().showErrorNotification(message, m_context);
}

ServerStatus::ServerStatus(ServerStatusState *state, Tools tools, QWidget *parent)
    : QWidget(parent), m_state(state ? state : new ServerStatusState), m_tools(std::move(tools))
{
    m_state->setParent(this);
    m_state->setContext(this);
    const AppTextStyles &text = m_state->textStyles;
    const QColor white = Qt::white;

    // Centre column.
    m_column = new QWidget(this);
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 30, 0, 0);
    column->setSpacing(0);
    column->addWidget(new Picture(QStringLiteral(":/assets/images/devices/win-pc.png"), 0.3 * W), 0,
                      Qt::AlignHCenter);
    column->addSpacing(qRound(0.02 * H));
    m_pcName = text.boldDarkTextStyle(QString(), white, 0.022 * W);
    m_pcName->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_pcName, 0, Qt::AlignHCenter);
    column->addSpacing(qRound(0.01 * H));
    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(0);
    statusRow->addWidget(text.boldDarkTextStyle(QStringLiteral("Client Status : "), white, 0.016 * W));
    m_status = text.boldDarkTextStyle(QString(), white, 0.016 * W);
    statusRow->addWidget(m_status);
    statusRow->addSpacing(4);
    m_statusIcon = new QLabel;
    m_statusIcon->setFont(icons::font(0.02 * W));
    statusRow->addWidget(m_statusIcon);
    column->addLayout(statusRow);
    column->setAlignment(statusRow, Qt::AlignHCenter);
    column->addSpacing(qRound(0.01 * H));
    m_power = new PowerControl;
    connect(m_power, &PowerControl::tapped, m_state, &ServerStatusState::onPowerTapped);
    column->addWidget(m_power, 0, Qt::AlignHCenter);

    // Received-files bar.
    m_folderBar = new QWidget(this);
    m_folderBar->setObjectName(QStringLiteral("folderBar"));
    auto *bar = new QHBoxLayout(m_folderBar);
    bar->setContentsMargins(18, 14, 18, 14);
    bar->setSpacing(0);
    auto *folder = new QLabel(QString(QChar(icons::folder)));
    folder->setFont(icons::font(24));
    folder->setStyleSheet(QStringLiteral("color: white"));
    bar->addWidget(folder);
    bar->addSpacing(10);
    QLabel *saved = text.normalTextStyleLeft(QStringLiteral("Files are saved at Desktop/Norvadrop Received"),
                                             white, 0.014 * W);
    saved->setWordWrap(false); // a row gives it all the width it asks for
    bar->addWidget(saved);
    auto *open = new QToolButton;
    open->setText(QString(QChar(icons::openInNew)));
    open->setFont(icons::font(24));
    open->setAutoRaise(true);
    open->setCursor(Qt::PointingHandCursor);
    open->setStyleSheet(
        QStringLiteral("QToolButton { color: #4CAF50; border: none; padding: 4px; }"
                       "QToolButton:hover { background: rgba(76, 175, 80, 30); border-radius: 16px; }"));
    open->setToolTip(QStringLiteral("Open the folder"));
    connect(open, &QToolButton::clicked, m_state, [this] { m_state->openReceivedFolder(); });
    m_folderButton = open;
    bar->addWidget(open);

    // The tools, shown only while the server is on.
    m_tiles = new QWidget(this);
    auto *tiles = new QVBoxLayout(m_tiles);
    tiles->setContentsMargins(0, 0, 0, 0);
    tiles->setSpacing(10);
    const QColor blue = QColor::fromRgba(palette::blue);
    const QColor faint = QColor::fromRgba(palette::withOpacity(palette::white, 10));
    m_syncTile = new DashboardTile(QStringLiteral("Text Synchronization"), QChar(icons::sync), QString(),
                                   {blue, white}, {faint, blue});
    m_uploadTile = new DashboardTile(QStringLiteral("Upload Files For Sharing"), QChar(),
                                     QStringLiteral(":/assets/images/icons/upload.png"),
                                     {white, QColor::fromRgba(palette::green)}, {faint, white});
    tiles->addWidget(m_syncTile, 0, Qt::AlignRight);
    tiles->addWidget(m_uploadTile, 0, Qt::AlignRight);
    connect(m_syncTile, &DashboardTile::hoverChanged, m_state, &ServerStatusState::onSyncHovered);
    connect(m_uploadTile, &DashboardTile::hoverChanged, m_state, &ServerStatusState::onUploadHovered);
    connect(m_syncTile, &DashboardTile::tapped, this, [this] {
        if (NavigationStack *stack = NavigationStack::of(this); stack && m_tools.textSync)
            m_tools.textSync(*stack, m_state->socket);
    });
    connect(m_uploadTile, &DashboardTile::tapped, this, [this] {
        if (NavigationStack *stack = NavigationStack::of(this); stack && m_tools.upload)
            m_tools.upload(*stack);
    });

    connect(m_state, &ServerStatusState::changed, this, &ServerStatus::redraw);
    redraw();

    // Launch first (it runs until its first wait), then connect the link.
    m_state->startServer();
    m_state->connectSocket();
}

void ServerStatus::redraw()
{
    const bool on = m_state->isOnline;
    m_pcName->setText(QStringLiteral("PC: ") + m_state->getPcName());
    m_status->setText(on ? QStringLiteral(" ONLINE") : QStringLiteral(" TURNED OFF"));
    const QColor statusColour = QColor::fromRgba(on ? palette::green : palette::redAccent);
    QPalette p = m_status->palette();
    p.setColor(QPalette::WindowText, statusColour);
    m_status->setPalette(p);
    m_statusIcon->setText(QString(QChar(on ? icons::networkCheck : icons::warningAmber)));
    QPalette iconPalette = m_statusIcon->palette();
    iconPalette.setColor(QPalette::WindowText, QColor::fromRgba(on ? palette::green : palette::red));
    m_statusIcon->setPalette(iconPalette);
    m_power->setState(on, m_state->isBusy);
    m_syncTile->setHovered(m_state->isSyncHovered);
    m_uploadTile->setHovered(m_state->isUploadHovered);
    // Absent, not merely hidden behind something: no space, no taps, no hover.
    m_tiles->setVisible(on);
    placeParts();
}

void ServerStatus::placeParts()
{
    m_column->adjustSize();
    m_column->move((width() - m_column->width()) / 2, 0);
    m_folderBar->adjustSize();
    m_folderBar->move(30, height() - 20 - m_folderBar->height());
    m_tiles->adjustSize();
    m_tiles->move(width() - 30 - m_tiles->width(), height() - 30 - m_tiles->height());
}

void ServerStatus::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeParts();
}

void ServerStatus::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(palette::withOpacity(palette::white, 20)));
    painter.drawRoundedRect(QRectF(m_folderBar->geometry()), 10, 10);
}

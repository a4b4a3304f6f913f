/*
 * Builds the dashboard's widgets once and then brings them in line with the state whenever it
 * reports a change. Taps and hovers go to the state or open a tool; the state answers with
 * changed(), and redraw() reads it afresh and ends in placeParts(), which positions the three
 * blocks by hand. The tiles are kept in the order of the tools, so one index finds both. News from
 * the state goes to DesktopNews with the tool to open for it.
 */
#include "screens/server_status.h"

#include "notifications/desktop_news.h"
#include "notifications/notification_class.h"
#include "screens/dashboard_parts.h"
#include "shell/filled_button.h"
#include "shell/keyboard_focus.h"
#include "shell/navigation_stack.h"
#include "shell/picture.h"
#include "shell/window_size.h"
#include "protocol/app_rules.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace norva {

using window::H;
using window::W;

// A null `state` is replaced by a new one, so m_state can be used without a check everywhere
// below. The tools are moved into m_tools before buildTiles() reads them.
ServerStatus::ServerStatus(ServerStatusState *state, Tools tools, QWidget *parent)
    : QWidget(parent), m_state(state ? state : new ServerStatusState), m_tools(std::move(tools))
{
    // The widget takes ownership: a state passed in by the caller is deleted together with the
    // dashboard.
    m_state->setParent(this);
    // Set before startServer() below, since a start reports its outcome through the notifier and
    // shows nothing without one.
    m_state->setNotifier(std::make_shared<BannerNotifier>(this));
    buildColumn();
    buildFolderBar();
    buildTiles();
    // The order is the power control, the folder button, then the tiles from the top down. It can
    // be set only now, after the three build methods have created these widgets.
    QList<QWidget *> reading{m_power, m_folderButton};
    for (DashboardTile *tile : std::as_const(m_tileOf))
        reading << tile;
    setReadingOrder(reading);
    m_news = new DesktopNews(this, this);
    connect(m_state, &ServerStatusState::news, this, [this](const QString &message, ServerStatusState::News kind) {
        // Text news leads to the text tool; the other kinds, a phone that connected or a file
        // received, lead to the phone tool.
        const QString tool = kind == ServerStatusState::News::Text ? QStringLiteral("textSync") : QStringLiteral("connectPhone");
        m_news->tell(message, [this, tool] { openTool(tool); });
    });
    // Two signals are followed because the phones line depends on PhoneActivity, whose changes do
    // not pass through the state's changed(). The first redraw() is called by hand: the name,
    // status and count labels are created empty.
    connect(m_state, &ServerStatusState::changed, this, &ServerStatus::redraw);
    connect(m_state->phoneActivity, &PhoneActivity::phonesChanged, this, &ServerStatus::redraw);
    redraw();

    // Launch first (it runs until its first wait), then connect the link.
    m_state->startServer();
    m_state->connectSocket();
}

// The column has no layout around it; placeParts() centres it and gives it its size. Labels
// created here with an empty text are the ones redraw() fills.
void ServerStatus::buildColumn()
{
    const AppTextStyles &text = m_state->textStyles;
    const QColor white = Qt::white;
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
    statusRow->addWidget(text.boldDarkTextStyle(tr("Client Status : "), white, 0.016 * W));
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
    // The phones line goes under the power control, where it moves nothing the dashboard places.
    column->addSpacing(8);
    m_phoneCount = text.normalTextStyle(QString(), QColor::fromRgba(palette::withOpacity(palette::white, 60)),
                                        0.013 * W);
    m_phoneCount->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_phoneCount, 0, Qt::AlignHCenter);
}

// The bar draws no background of its own: paintEvent() of the dashboard paints the rounded box
// behind it. The button holds nothing but a glyph, so its accessible name and tool tip say what it
// does.
void ServerStatus::buildFolderBar()
{
    const QColor white = Qt::white;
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
    QLabel *saved = m_state->textStyles.normalTextStyleLeft(
        tr("Files are saved at %1/%2").arg(QLatin1String(protocol::app::desktopFolder), QLatin1String(protocol::app::receivedFolder)), white, 0.014 * W);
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
    open->setToolTip(tr("Open the folder"));
    open->setAccessibleName(tr("Open the received folder"));
    open->setFocusPolicy(Qt::StrongFocus);
    open->setProperty(FocusRing::radiusProperty, 16);
    connect(open, &QToolButton::clicked, m_state, [this] { m_state->openReceivedFolder(); });
    m_folderButton = open;
    bar->addWidget(open);
}

void ServerStatus::buildTiles()
{
    m_tiles = new QWidget(this);
    auto *tiles = new QVBoxLayout(m_tiles);
    tiles->setContentsMargins(0, 0, 0, 0);
    tiles->setSpacing(10);
    for (const DashboardTool &tool : m_tools) {
        auto *tile = new DashboardTile(tool.title, tool.glyph, tool.picture, tool.hovered, tool.plain);
        tiles->addWidget(tile, 0, Qt::AlignRight);
        // Appended once per tool and in the same order; tile() and redraw() rely on equal indexes
        // in m_tools and m_tileOf.
        m_tileOf << tile;
        // A tool with onHovered keeps its hover in the state: the tile reports it, the state emits
        // changed(), and redraw() sets it on the tile. A tool without one has its tile wired to
        // itself, and the state hears nothing of it.
        if (tool.onHovered)
            connect(tile, &DashboardTile::hoverChanged, m_state,
                    [state = m_state, onHovered = tool.onHovered](bool hovered) { (state->*onHovered)(hovered); });
        else
            connect(tile, &DashboardTile::hoverChanged, tile, &DashboardTile::setHovered);
        // The navigation stack is looked up at the tap, not here, where the dashboard may not yet
        // have been placed in one. Without a stack, or for a tool with no open function, a tap
        // does nothing.
        connect(tile, &DashboardTile::tapped, this, [this, open = tool.open] {
            if (NavigationStack *stack = NavigationStack::of(this); stack && open)
                open(*stack, m_state->toolContext());
        });
    }
}

// An unknown id is ignored without a word, as is a tool that cannot be opened or a dashboard
// outside a navigation stack.
void ServerStatus::openTool(const QString &id)
{
    for (const DashboardTool &tool : std::as_const(m_tools))
        if (tool.id == id && tool.open)
            if (NavigationStack *stack = NavigationStack::of(this))
                tool.open(*stack, m_state->toolContext());
}

DashboardTile *ServerStatus::tile(const QString &id) const
{
    for (qsizetype i = 0; i < m_tools.size(); ++i)
        if (m_tools[i].id == id)
            return m_tileOf.value(i);
    return nullptr;
}

// Safe to call at any time after construction has built the widgets: it derives everything from
// the state and keeps nothing between calls.
void ServerStatus::redraw()
{
    const bool on = m_state->isOnline;
    m_pcName->setText(tr("PC: %1").arg(m_state->getPcName()));
    m_status->setText(on ? tr(" ONLINE") : tr(" TURNED OFF"));
    const QColor statusColour = QColor::fromRgba(on ? palette::green : palette::redAccent);
    // The label's palette is copied, changed in one role and set back, which leaves its other
    // colours as they were.
    QPalette p = m_status->palette();
    p.setColor(QPalette::WindowText, statusColour);
    m_status->setPalette(p);
    m_statusIcon->setText(QString(QChar(on ? icons::networkCheck : icons::warningAmber)));
    QPalette iconPalette = m_statusIcon->palette();
    iconPalette.setColor(QPalette::WindowText, QColor::fromRgba(on ? palette::green : palette::red));
    m_statusIcon->setPalette(iconPalette);
    m_power->setState(on, m_state->isBusy);
    // Tiles whose tool has no isHovered member are skipped; writing to them here would undo the
    // hover they track themselves.
    for (qsizetype i = 0; i < m_tools.size(); ++i)
        if (m_tools[i].isHovered)
            m_tileOf[i]->setHovered(m_state->*(m_tools[i].isHovered));
    const PhoneActivity *phones = m_state->phoneActivity;
    const qsizetype count = phones->phones.size();
    // Zero and one have texts of their own; a count of 3 gives "3 phones connected".
    m_phoneCount->setText(count == 0 ? tr("No phone connected")
                          : count == 1 ? tr("1 phone connected")
                                       : tr("%1 phones connected").arg(count));
    // Hidden until the server's status answer has come: before that an empty list means "not
    // known", and the line would claim that no phone is connected.
    m_phoneCount->setVisible(on && phones->reachable);
    // Absent, not merely hidden behind something: no space, no taps, no hover.
    m_tiles->setVisible(on);
    // Last, because the new texts may have changed the widths that the centring is worked out
    // from.
    placeParts();
}

// Each block is sized before it is moved, as its position depends on its size. In a window 1000
// wide and 700 high, a column 400 wide goes to x = 300, a folder bar 52 high to y = 628, and tiles
// 200 wide to x = 770.
void ServerStatus::placeParts()
{
    m_column->adjustSize();
    m_column->move((width() - m_column->width()) / 2, 0);
    m_folderBar->adjustSize();
    m_folderBar->move(30, height() - 20 - m_folderBar->height());
    m_tiles->adjustSize();
    m_tiles->move(width() - 30 - m_tiles->width(), height() - 30 - m_tiles->height());
}

// The blocks are in no layout, so nothing but this call moves them when the window changes size.
void ServerStatus::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeParts();
}

void ServerStatus::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The geometry is in this widget's own coordinates, so the box follows wherever placeParts()
    // has put the bar.
    paintFilledBox(painter, QRectF(m_folderBar->geometry()), QColor::fromRgba(palette::withOpacity(palette::white, 20)), 10);
}

} // namespace norva

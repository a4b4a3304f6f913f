/*
 * Builds and refreshes the screen that pairs a phone by QR code, shows the transfers under way and
 * lists the files received today. The constructor makes the fixed widgets once, connects the
 * signals, fills each part from the current data and then starts the state. From there
 * ConnectPhoneState and PhoneActivity signal a change, and a redraw method reads them afresh;
 * clicks call the state's methods and leave the widgets to the redraws. The builders have to run
 * before the first redraw, which uses the pointers they store without checking them.
 */
#include "tools/connect_phone/connect_phone.h"

#include "notifications/notification_class.h"
#include "shell/keyboard_focus.h"
#include "shell/qr_code_view.h"
#include "shell/snack_bar.h"
#include "shell/window_size.h"
#include "system/elided_label.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QDateTime>
#include <QScrollArea>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace norva {

using window::W;

namespace {

// The side of the square that holds either the code or the problem card: both pages share it, so
// swapping them moves nothing beside it.
constexpr int codeSide = 300;
// How many transfers get a row of their own: with five under way, three rows show and the line
// below them says "and 2 more".
constexpr int shownTransfers = 3;

// fromRgba() keeps the alpha, which QColor's constructor from a QRgb would drop: 60 percent
// becomes (255 * 60 + 50) / 100 = 153.
QColor faintWhite(int percent)
{
    return QColor::fromRgba(palette::withOpacity(palette::white, percent));
}

// Gives the "#rrggbb" form for style sheets. The alpha is left out, so a translucent colour comes
// out opaque.
QString hexOf(QRgb colour)
{
    return QColor::fromRgba(colour).name(QColor::HexRgb);
}

// Decimal units, as phones and file managers count, and as the phone's page shows them: 4,000,000 bytes are
// "4.0 MB"; one decimal below ten.
QString sizeText(qint64 bytes)
{
    if (bytes < 1000)
        return QString::number(bytes) + QStringLiteral(" B");
    static const char *const units[] = {"kB", "MB", "GB", "TB"};
    double value = double(bytes) / 1000;
    int unit = 0;
    // The limit is 999.5 and not 1000 because of the rounding below: 999,600 bytes are 999.6 kB,
    // which would print as "1000 kB", so they move up and read "1.0 MB". The index stops at the
    // last unit, and larger sizes just get more digits, such as "5000 TB".
    while (value >= 999.5 && unit < 3) {
        value /= 1000;
        ++unit;
    }
    // From 9.95 on, one decimal would round to "10.0", so whole numbers start there: 9.94 reads
    // "9.9" and 9.96 reads "10".
    const QString number = value < 9.95 ? QString::number(value, 'f', 1) : QString::number(qRound64(value));
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

// The glyphs lie in Unicode's private use area and show as icons only in the icon font set here.
// Later updates may change the label's text and colour, but have to leave its font alone.
QLabel *glyphLabel(char16_t glyph, int size, QColor colour)
{
    auto *label = new QLabel(QString(QChar(glyph)));
    label->setFont(icons::font(size));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    return label;
}

// `fill` has two roles: an outlined button uses it for the border and stays transparent inside, a
// filled one uses it as the background and turns 15 percent lighter under the pointer.
QPushButton *button(const QString &text, QRgb fill, QRgb textColour, bool outlined)
{
    auto *pushButton = new QPushButton(text);
    pushButton->setCursor(Qt::PointingHandCursor);
    pushButton->setFont(AppTextStyles::font(13, QFont::DemiBold));
    pushButton->setMinimumHeight(36);
    const QString border = outlined ? QStringLiteral("1px solid ") + hexOf(fill) : QStringLiteral("none");
    const QString background = outlined ? QStringLiteral("transparent") : hexOf(fill);
    pushButton->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: %2; border: %3; border-radius: 8px; padding: 0 16px; }"
                       "QPushButton:hover { background: %4; }"
                       "QPushButton:disabled { color: rgba(255,255,255,90); border-color: rgba(255,255,255,40); }")
            .arg(hexOf(textColour), background, border,
                 outlined ? QStringLiteral("rgba(255,255,255,20)") : QColor::fromRgba(fill).lighter(115).name()));
    // The same 8 as the border-radius in the style sheet above; the two change together.
    pushButton->setProperty(FocusRing::radiusProperty, 8);
    return pushButton;
}

} // namespace

// 1,500,000 of 4,000,000 bytes at 250,000 a second read "1.5 MB of 4.0 MB · 250 kB/s" in English.
// A rate of zero or less leaves out the last part.
QString transferProgressText(const PhoneTransfer &transfer)
{
    QString text = ConnectPhone::tr("%1 of %2").arg(sizeText(transfer.done), sizeText(transfer.size));
    if (transfer.bytesPerSecond > 0)
        text += QStringLiteral(" · ") + sizeText(transfer.bytesPerSecond) + QStringLiteral("/s");
    return text;
}

// A state passed in is taken over: it becomes a child of this widget and is deleted with it, so
// the caller must not delete or share it. `activity` is used only when `state` is null, to make a
// new one; the redraws read the activity through the state.
ConnectPhone::ConnectPhone(PhoneActivity *activity, ConnectPhoneState *state, QWidget *parent)
    : ToolScreen(parent), m_state(state ? state : new ConnectPhoneState(activity))
{
    m_state->setParent(this);
    m_state->setNotifier(std::make_shared<BannerNotifier>(this));
    const AppTextStyles &text = m_state->textStyles;

    QVBoxLayout *column = columnWithHeader(tr("Connect a Phone"), text, [this] { goBack(); });
    column->addSpacing(10);

    auto *body = new QHBoxLayout;
    body->setSpacing(30);
    body->setContentsMargins(10, 0, 10, 0);
    body->addWidget(buildCodeSide(), 0, Qt::AlignTop);
    body->addWidget(buildDetails(), 1);
    column->addLayout(body, 1);
    column->addSpacing(20);

    connect(m_state, &ConnectPhoneState::changed, this, &ConnectPhone::redraw);
    // Each list redraws when it changes, and only then.
    const PhoneActivity *watch = m_state->activity();
    // These come straight from the activity, so a moving transfer does not run redraw() with its
    // address list and focus handling. With `this` as the receiver the connections end with the
    // screen, even if the activity outlives it.
    connect(watch, &PhoneActivity::phonesChanged, this, &ConnectPhone::redrawPhones);
    connect(watch, &PhoneActivity::transfersChanged, this, &ConnectPhone::redrawTransfers);
    connect(watch, &PhoneActivity::receivedChanged, this, &ConnectPhone::redrawReceived);
    connect(m_state, &ConnectPhoneState::bottomMessageRequested, this,
            [this](const QString &message) { SnackBar::show(message, this); });
    // The signals tell only of later changes, so what the activity already holds is drawn here.
    // This comes before start(), so that a change signalled while starting meets a screen already
    // in order: until redraw() has run, for example, the reset button and its question are both
    // set to show.
    redraw();
    redrawPhones();
    redrawTransfers();
    redrawReceived();
    m_state->start();
}

// Page 0 is the code and page 1 the card. redraw() selects them by these numbers, so the order of
// the two addWidget() calls on the stack matters.
QWidget *ConnectPhone::buildCodeSide()
{
    m_codeOrProblem = new QStackedWidget;
    m_codeOrProblem->setFixedSize(codeSide, codeSide);
    m_code = new QrCodeView;
    m_codeOrProblem->addWidget(m_code);

    auto *problemCard = new QWidget;
    // The style sheet selects by this name to give the background to the card alone; without a
    // selector it would apply to the icon and the text inside as well.
    problemCard->setObjectName(QStringLiteral("problemCard"));
    problemCard->setStyleSheet(QStringLiteral("#problemCard { background: rgba(255,255,255,18); border-radius: 16px; }"));
    auto *inside = new QVBoxLayout(problemCard);
    inside->setContentsMargins(24, 24, 24, 24);
    inside->addStretch(1);
    // A warning only for a problem: while the code is on its way, a neutral look.
    m_problemIcon = glyphLabel(icons::warningAmber, 40, QColor::fromRgba(palette::redAccent));
    m_problemIcon->setObjectName(QStringLiteral("problemIcon"));
    inside->addWidget(m_problemIcon, 0, Qt::AlignHCenter);
    inside->addSpacing(12);
    m_problem = m_state->textStyles.normalMultiCenterTextStyle(QString(), Qt::white, 14);
    m_problem->setWordWrap(true);
    inside->addWidget(m_problem);
    inside->addStretch(1);
    m_codeOrProblem->addWidget(problemCard);
    return m_codeOrProblem;
}

// Stacks the right-hand side from top to bottom. Blocks that come and go are hidden by the redraws
// and stay in the layout, which closes up over them, while the fixed spacings between them remain.
QWidget *ConnectPhone::buildDetails()
{
    auto *details = new QWidget;
    auto *column = new QVBoxLayout(details);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_scanLine = m_state->textStyles.boldDarkTextStyle(tr("Scan with your phone's camera"), Qt::white, 0.024 * W);
    m_scanLine->setObjectName(QStringLiteral("scanLine"));
    column->addWidget(m_scanLine);
    column->addSpacing(4);
    column->addWidget(buildAddressBlock());
    column->addSpacing(8);
    m_noPhoneHint = m_state->textStyles.normalTextStyleLeft(ConnectPhoneState::noPhoneYetMessage(),
                                                            QColor::fromRgba(palette::redAccent), 13);
    m_noPhoneHint->setObjectName(QStringLiteral("noPhoneHint"));
    m_noPhoneHint->setWordWrap(true);
    column->addWidget(m_noPhoneHint);
    column->addSpacing(4);
    buildResetRows(*column);
    column->addSpacing(18);
    buildActivity(*column);
    // The stretch of 1 gives the list the height that the rows above leave. While the list is
    // hidden, the empty stretch after it takes that height, which keeps the other rows at the top.
    column->addWidget(buildReceivedList(), 1);
    column->addStretch(0);
    return details;
}

// The address the phone's browser opens, its copy button, and the choice among the PC's networks.
QWidget *ConnectPhone::buildAddressBlock()
{
    const AppTextStyles &text = m_state->textStyles;
    m_addressBlock = new QWidget;
    auto *block = new QVBoxLayout(m_addressBlock);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(8);
    // Shown with the address it introduces, never alone.
    QLabel *hint = text.normalTextStyleLeft(
        tr("Your phone must be on the same network as this PC. Its browser opens this address:"),
        faintWhite(60), 13);
    hint->setObjectName(QStringLiteral("addressHint"));
    hint->setWordWrap(true);
    block->addWidget(hint);
    auto *urlRow = new QHBoxLayout;
    urlRow->setSpacing(6);
    // One line in a face where l, I, 1, O and 0 differ: the user may type it into the phone by hand. Cut in
    // the middle if it must be, so both the host and the token's end stay readable.
    auto *url = new ElidedLabel(QString());
    url->setElideMode(Qt::ElideMiddle);
    // Consolas where there is one (every Windows since Vista), else the system's own fixed face.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setFamilies({QStringLiteral("Consolas"), QStringLiteral("Cascadia Mono"), mono.family()});
    mono.setStyleHint(QFont::Monospace);
    // A fixed pixel size: unlike the texts made with AppTextStyles::font(), this line does not
    // grow with the system's text size.
    mono.setPixelSize(13);
    url->setFont(mono);
    QPalette urlLook = url->palette();
    urlLook.setColor(QPalette::WindowText, QColor::fromRgba(styles::mainColor).lighter(130));
    url->setPalette(urlLook);
    url->setAccessibleName(tr("Phone address"));
    url->setObjectName(QStringLiteral("phoneAddress"));
    m_url = url;
    urlRow->addWidget(m_url, 1);
    auto *copy = new QToolButton;
    copy->setText(QString(QChar(icons::contentCopy)));
    copy->setFont(icons::font(20));
    copy->setAutoRaise(true);
    copy->setCursor(Qt::PointingHandCursor);
    copy->setToolTip(tr("Copy the address"));
    copy->setAccessibleName(tr("Copy the address"));
    copy->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; padding: 4px; }"
                                       "QToolButton:hover { background: rgba(255,255,255,25); border-radius: 14px; }")
                            .arg(hexOf(styles::mainColor)));
    // The button hands over no text: the state knows which address is chosen, while the label may
    // be showing a shortened one.
    connect(copy, &QToolButton::clicked, m_state, &ConnectPhoneState::copyAddress);
    copy->setProperty(FocusRing::radiusProperty, 14);
    urlRow->addWidget(copy, 0, Qt::AlignVCenter);
    block->addLayout(urlRow);

    m_addressRow = new QWidget;
    auto *addressRow = new QHBoxLayout(m_addressRow);
    addressRow->setContentsMargins(0, 0, 0, 0);
    addressRow->setSpacing(10);
    QLabel *addressLabel = text.normalTextStyleLeft(tr("Network address"), faintWhite(60), 13);
    // normalTextStyleLeft() turns wrapping on; this caption has to stay on one line beside the
    // box.
    addressLabel->setWordWrap(false);
    addressRow->addWidget(addressLabel);
    m_addresses = new QComboBox;
    m_addresses->setAccessibleName(tr("Network address"));
    m_addresses->setCursor(Qt::PointingHandCursor);
    m_addresses->setProperty(FocusRing::radiusProperty, 6);
    m_addresses->setFont(AppTextStyles::font(13));
    m_addresses->setStyleSheet(
        QStringLiteral("QComboBox { color: white; background: rgba(255,255,255,20); border: 1px solid rgba(255,255,255,50);"
                       " border-radius: 6px; padding: 4px 10px; min-width: 140px; }"
                       "QComboBox QAbstractItemView { color: white; background: #303030; border: 1px solid %1;"
                       " outline: none; selection-color: white; selection-background-color: %1; }")
            .arg(hexOf(styles::mainColor)));
    addressLabel->setBuddy(m_addresses);
    // This signal also comes when code changes the index, as filling an empty box does. redraw()
    // therefore blocks the box's signals while it updates it, and only a choice made by the user
    // gets through.
    connect(m_addresses, &QComboBox::currentIndexChanged, m_state, &ConnectPhoneState::chooseAddress);
    addressRow->addWidget(m_addresses);
    addressRow->addStretch(1);
    block->addWidget(m_addressRow);
    return m_addressBlock;
}

// "Reset pairing", and the question it asks before it does.
void ConnectPhone::buildResetRows(QVBoxLayout &column)
{
    const AppTextStyles &text = m_state->textStyles;
    m_resetRow = new QWidget;
    auto *resetRow = new QHBoxLayout(m_resetRow);
    resetRow->setContentsMargins(0, 0, 0, 0);
    m_reset = button(tr("Reset pairing"), palette::white, palette::white, true);
    m_reset->setToolTip(tr("A new code; every paired phone is disconnected"));
    connect(m_reset, &QPushButton::clicked, m_state, &ConnectPhoneState::askReset);
    resetRow->addWidget(m_reset);
    resetRow->addStretch(1);
    column.addWidget(m_resetRow);

    m_confirmRow = new QWidget;
    auto *confirm = new QVBoxLayout(m_confirmRow);
    confirm->setContentsMargins(0, 0, 0, 0);
    confirm->setSpacing(6);
    QLabel *question = text.normalTextStyleLeft(
        tr("Reset pairing? Every phone is disconnected and must scan the new code."), Qt::white, 13);
    question->setWordWrap(true);
    confirm->addWidget(question);
    auto *choice = new QHBoxLayout;
    choice->setSpacing(10);
    m_confirmReset = button(tr("Reset"), palette::redAccent, palette::white, false);
    m_keep = button(tr("Keep pairing"), palette::white, palette::white, true);
    // The lambda drops the `checked` value that clicked carries, so confirmReset() is called
    // without an argument.
    connect(m_confirmReset, &QPushButton::clicked, m_state, [this] { m_state->confirmReset(); });
    connect(m_keep, &QPushButton::clicked, m_state, &ConnectPhoneState::cancelReset);
    choice->addWidget(m_confirmReset);
    choice->addWidget(m_keep);
    choice->addStretch(1);
    confirm->addLayout(choice);
    column.addWidget(m_confirmRow);

}

// The phones connected and the transfers under way.
void ConnectPhone::buildActivity(QVBoxLayout &column)
{
    m_phones = m_state->textStyles.boldDarkTextStyle(QString(), Qt::white, 14);
    m_phones->setAlignment(Qt::AlignLeft);
    m_phones->setWordWrap(true);
    column.addWidget(m_phones);
    column.addSpacing(6);
    m_transfers = new QWidget;
    m_transferRows = new QVBoxLayout(m_transfers);
    m_transferRows->setContentsMargins(0, 0, 0, 0);
    m_transferRows->setSpacing(8);
    m_moreTransfers = m_state->textStyles.normalTextStyleLeft(QString(), faintWhite(60), 12);
    m_moreTransfers->setObjectName(QStringLiteral("moreTransfers"));
    m_moreTransfers->hide();
    // Added while the layout is empty, so it ends up last: redrawTransfers() inserts each
    // transfer's row at that row's own index, which is ahead of this line.
    m_transferRows->addWidget(m_moreTransfers);
    column.addWidget(m_transfers);
}

// Every file that landed today, each with the way to it.
QWidget *ConnectPhone::buildReceivedList()
{
    m_received = new QWidget;
    auto *received = new QVBoxLayout(m_received);
    received->setContentsMargins(0, 12, 0, 0);
    received->setSpacing(6);
    received->addWidget(m_state->textStyles.boldDarkTextStyle(tr("Received today"), Qt::white, 14));
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The inner widget follows the width of the visible area, so a long name is cut with an
    // ellipsis. With the horizontal scroll bar off, a wider row would have its right end out of
    // reach.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Clears the area and the widget inside it, so that the screen behind shows through. The child
    // selectors stop at that widget and leave the rows' own looks alone.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto *rows = new QWidget;
    m_receivedRows = new QVBoxLayout(rows);
    m_receivedRows->setContentsMargins(0, 0, 0, 0);
    m_receivedRows->setSpacing(2);
    // Keeps a short list at the top instead of spreading its rows over the height.
    // redrawReceived() inserts by index from 0, so the rows stay ahead of this stretch.
    m_receivedRows->addStretch(1);
    scroll->setWidget(rows);
    received->addWidget(scroll, 1);
    return m_received;
}

// Sets name, mark and time once: redrawReceived() calls this when a file first appears and then
// keeps the widget, unfilled again, until the file leaves the list.
QWidget *ConnectPhone::makeReceivedRow(const QString &name, qint64 at, bool verified)
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("receivedFile"));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    QLabel *label = m_state->textStyles.normalTextStyle(name, Qt::white, 13);
    label->setObjectName(QStringLiteral("receivedName"));
    line->addWidget(label, 1);
    // Its SHA-256 on this PC matched the phone's: what landed is what the phone sent.
    if (verified) {
        QLabel *mark = m_state->textStyles.normalTextStyleLeft(tr("✓ verified"), styles::mainColor, 12);
        mark->setObjectName(QStringLiteral("receivedVerified"));
        mark->setAccessibleName(tr("%1 arrived intact").arg(name));
        line->addWidget(mark);
    }
    // `at` counts milliseconds since the epoch in UTC. The conversion gives local time, of which
    // only the time of day is shown, since the list holds a single day.
    line->addWidget(m_state->textStyles.normalTextStyleLeft(
        QLocale().toString(QDateTime::fromMSecsSinceEpoch(at).time(), QLocale::ShortFormat), faintWhite(60), 12));
    auto *show = new QToolButton;
    show->setObjectName(QStringLiteral("showInFolder"));
    show->setText(tr("Show in folder"));
    show->setAccessibleName(tr("Show %1 in its folder").arg(name));
    show->setCursor(Qt::PointingHandCursor);
    show->setAutoRaise(true);
    show->setFont(AppTextStyles::font(12));
    show->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; padding: 2px 6px; }"
                                       "QToolButton:hover, QToolButton:focus { background: rgba(255,255,255,25);"
                                       " border-radius: 6px; }")
                            .arg(hexOf(styles::mainColor)));
    // The name is captured by value: the parameter is a reference into a list that can change long
    // before the button is clicked.
    connect(show, &QToolButton::clicked, m_state, [state = m_state, name] { state->showInFolder(name); });
    show->setProperty("fileName", name);
    show->setProperty(FocusRing::radiusProperty, 6);
    line->addWidget(show);
    return row;
}

// The rows of files still listed stay as they are (focus on one stays with it); those that landed are put in
// their place, those of a day gone are taken out.
void ConnectPhone::redrawReceived()
{
    const PhoneActivity *activity = m_state->activity();
    const QList<QPair<QString, qint64>> &today = activity->receivedToday;
    m_received->setVisible(!today.isEmpty());
    QSet<qint64> listed; // by when each file landed: each time is the one file's own
    for (const auto &landed : today)
        listed.insert(landed.second);
    QHash<qint64, QWidget *> rows;
    // Deleting a row's widget also takes it out of the layout, so the indexes used further down
    // count just the rows that stay.
    for (const ReceivedRow &row : std::as_const(m_receivedShown)) {
        if (listed.contains(row.at))
            rows.insert(row.at, row.row);
        else
            delete row.row;
    }
    // Both lists are the newest first: the rows that stay are in order, the new ones go between them.
    QList<ReceivedRow> shown;
    // At step i the first i places of the layout already hold the first i files. If B and A are
    // shown and C lands, C gets a new row at 0, and the rows of B and A, pushed down by it, are
    // met at 1 and 2 without being moved.
    for (int i = 0; i < today.size(); ++i) {
        const auto &[name, at] = today[i];
        // value() returns a null pointer for a time that is not in the hash, which marks a file
        // that has no row yet.
        QWidget *row = rows.value(at);
        if (!row) {
            row = makeReceivedRow(name, at, activity->verifiedToday.contains(at));
            m_receivedRows->insertWidget(i, row);
        }
        shown << ReceivedRow{at, row};
    }
    // The list is replaced as a whole; up to this line the old one still holds pointers to the
    // rows deleted above, so it must not be read in between.
    m_receivedShown = shown;
}

// Brings the code, the address and the reset rows in line with the state. It runs on every
// `changed`, whatever the cause, so repeating it with the same state has to be harmless: the items
// of the address box are rebuilt only when they differ, and focus moves only when the reset rows
// trade places or the button becomes usable again.
void ConnectPhone::redraw()
{
    const QString url = m_state->currentUrl();
    m_code->setText(url);
    // An empty address is the one sign that there is no code to show. It brings up the card and
    // hides the address block, the scan line and the hint together.
    if (url.isEmpty()) {
        // Never a code the server no longer stands behind: the reason takes its place.
        m_problem->setText(m_state->isLoading ? ConnectPhoneState::loadingMessage() : m_state->problem);
        // One card serves both waiting and failing, so icon and colour are set on each pass: the
        // look left by the last pass may belong to the other case.
        m_problemIcon->setText(QString(QChar(m_state->isLoading ? icons::qrCode : icons::warningAmber)));
        QPalette look = m_problemIcon->palette();
        look.setColor(QPalette::WindowText, m_state->isLoading ? faintWhite(60) : QColor::fromRgba(palette::redAccent));
        m_problemIcon->setPalette(look);
        m_codeOrProblem->setCurrentIndex(1);
    } else {
        m_codeOrProblem->setCurrentIndex(0);
    }
    m_addressBlock->setVisible(!url.isEmpty());
    m_scanLine->setVisible(!url.isEmpty()); // nothing to scan without a code
    m_noPhoneHint->setVisible(!url.isEmpty() && m_state->showsNoPhoneHint);
    m_url->setText(url);
    {
        // clear(), addItems() and setCurrentIndex() would each report a changed index and so call
        // chooseAddress() as if the user had chosen. The braces limit the blocking to this update.
        const QSignalBlocker quiet(m_addresses);
        // Each address by its adapter's name, so the user can tell which network the phone must be on.
        QStringList hosts;
        for (int i = 0; i < m_state->urls.size(); ++i)
            hosts << m_state->addressName(i);
        QStringList shown;
        for (int i = 0; i < m_addresses->count(); ++i)
            shown << m_addresses->itemText(i);
        // The names are compared first, so that a change elsewhere in the state leaves the items
        // as they are, perhaps while the user has the list open.
        if (shown != hosts) {
            m_addresses->clear();
            m_addresses->addItems(hosts);
        }
        // `chosen` indexes `urls`, and the items were added in that same order. The index is set
        // on each pass, because refilling the box resets it and the state can change it without
        // touching the names.
        m_addresses->setCurrentIndex(m_state->chosen);
    }
    m_addressRow->setVisible(m_state->urls.size() > 1);

    // Of all problems, only the one with the server-off text rules out a reset. The test compares
    // texts, so `problem` has to hold exactly what serverOffMessage() returns.
    const bool serverAnswers = m_state->problem != ConnectPhoneState::serverOffMessage() && !m_state->isLoading;
    m_reset->setEnabled(serverAnswers && !m_state->isResetting);
    m_reset->setText(m_state->isResetting ? tr("Resetting…") : tr("Reset pairing"));
    // Focus on a row that gives way moves to the row that takes its place (the question's safe answer, or
    // the reset again): that row is shown first, so focus has somewhere to go.
    const bool confirming = m_state->isConfirmingReset;
    // Read before either row changes: hiding a row that holds focus makes Qt move the focus by
    // itself, and the test below would then no longer find it there.
    QWidget *focused = QApplication::focusWidget();
    QWidget *showing = confirming ? m_confirmRow : m_resetRow;
    QWidget *going = confirming ? m_resetRow : m_confirmRow;
    // True only on the pass in which the rows trade places, since on later ones `going` is already
    // hidden. A screen not yet shown never gets here with true either, as isVisible() also asks
    // for visible parents.
    const bool focusGoes = focused && going->isAncestorOf(focused) && going->isVisible();
    showing->setVisible(true);
    QWidget *next = confirming ? static_cast<QWidget *>(m_keep) : m_reset;
    if (focusGoes) {
        // The reset is greyed while it runs: the screen holds focus until it can take it again.
        next->setFocus(Qt::OtherFocusReason);
        // setFocus() does nothing on a disabled button, which is the case once isResetting greys
        // "Reset pairing". The screen then takes the focus, and m_refocusReset records that the
        // button is owed it.
        if (!next->isEnabled())
            setFocus(Qt::OtherFocusReason);
        m_refocusReset = !next->isEnabled();
    } else if (m_refocusReset && m_reset->isEnabled() && !confirming) {
        // Focus goes back only if the screen itself still holds it. If the user has moved it
        // elsewhere meanwhile it stays there, and the debt is dropped in both cases.
        if (QApplication::focusWidget() == this)
            m_reset->setFocus(Qt::OtherFocusReason);
        m_refocusReset = false;
    }
    going->setVisible(false);
}

// While `reachable` is false the line is blank, as an empty list then does not prove that no phone
// is connected. For two phones A and B, the first arg() puts 2 in %1 and the last one puts "A, B"
// in %2; for a single phone the name itself takes %1.
void ConnectPhone::redrawPhones()
{
    const PhoneActivity *activity = m_state->activity();
    const QStringList phones = activity->phones;
    if (!activity->reachable)
        m_phones->setText(QString());
    else if (phones.isEmpty())
        m_phones->setText(tr("No phone connected yet"));
    else
        m_phones->setText((phones.size() == 1 ? tr("1 phone connected: %1")
                                              : tr("%1 phones connected: %2").arg(phones.size()))
                              .arg(phones.join(QStringLiteral(", "))));
}

ConnectPhone::TransferRow ConnectPhone::makeTransferRow()
{
    TransferRow row;
    row.row = new QWidget;
    row.row->setObjectName(QStringLiteral("transfer"));
    auto *grid = new QVBoxLayout(row.row);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(3);
    auto *top = new QHBoxLayout;
    top->setSpacing(6);
    // Glyph and colour have to agree from the start: fillTransferRow() sets the colour only when
    // the glyph changes, so a row that begins with an upload keeps this green.
    row.arrow = glyphLabel(icons::arrowDownward, 16, QColor::fromRgba(palette::green));
    top->addWidget(row.arrow);
    // A name that does not fit ends with an ellipsis rather than mid-word.
    row.name = m_state->textStyles.normalTextStyle(QString(), Qt::white, 13);
    row.name->setObjectName(QStringLiteral("transferName"));
    top->addWidget(row.name, 1);
    row.figures = m_state->textStyles.normalTextStyleLeft(QString(), faintWhite(60), 12);
    row.figures->setObjectName(QStringLiteral("transferFigures"));
    row.figures->setWordWrap(false);
    top->addWidget(row.figures);
    grid->addLayout(top);
    row.bar = new QProgressBar;
    row.bar->setTextVisible(false);
    row.bar->setFixedHeight(6);
    // Counts in thousandths, because the bar works with int and the byte count of a large file
    // does not fit in one. fillTransferRow() converts to this scale.
    row.bar->setRange(0, 1000);
    row.bar->setStyleSheet(QStringLiteral("QProgressBar { background: rgba(255,255,255,25); border: none; border-radius: 3px; }"
                                          "QProgressBar::chunk { background: %1; border-radius: 3px; }")
                               .arg(hexOf(styles::mainColor)));
    grid->addWidget(row.bar);
    return row;
}

// Only what differs is set: a transfer's figures move several times a second while the rest stays.
void ConnectPhone::fillTransferRow(TransferRow &row, const PhoneTransfer &transfer)
{
    // The direction is told from the phone's side: an "upload" arrives on this PC and gets the
    // downward arrow. Any other value is shown as going to the phone.
    const bool toPc = transfer.direction == QLatin1String("upload");
    const QString arrow(QChar(toPc ? icons::arrowDownward : icons::arrowUpward));
    if (row.arrow->text() != arrow) {
        row.arrow->setText(arrow);
        QPalette p = row.arrow->palette();
        p.setColor(QPalette::WindowText, QColor::fromRgba(toPc ? palette::green : palette::blue));
        row.arrow->setPalette(p);
    }
    const auto set = [](QLabel *label, const QString &text) {
        if (label->text() != text)
            label->setText(text);
    };
    set(row.name, transfer.name);
    row.name->setToolTip((toPc ? tr("From %1") : tr("To %1")).arg(transfer.peer));
    row.name->setAccessibleName((toPc ? tr("Receiving %1") : tr("Sending %1")).arg(transfer.name));
    set(row.figures, transferProgressText(transfer));
    // Multiplied before dividing, so that integer division does not lose the fraction: 1,000,000
    // of 4,000,000 bytes give 250 of 1000. A size of zero shows an empty bar and avoids dividing
    // by it.
    row.bar->setValue(transfer.size > 0 ? int(1000 * transfer.done / transfer.size) : 0);
    row.bar->setAccessibleName(transfer.name);
}

// A row belongs to a position and not to a transfer, unlike in redrawReceived(): when the first of
// three transfers ends, its row goes on to show the second and the last row is deleted.
// fillTransferRow() therefore has to cover everything in which two transfers can differ.
void ConnectPhone::redrawTransfers()
{
    const QList<PhoneTransfer> &transfers = m_state->activity()->transfers;
    const int shown = int(qMin<qsizetype>(transfers.size(), shownTransfers));
    // The rows stay; only their number follows the transfers'.
    while (m_transferRowsShown.size() > shown)
        delete m_transferRowsShown.takeLast().row;
    while (m_transferRowsShown.size() < shown) {
        m_transferRowsShown << makeTransferRow();
        // The new row is already in the list, hence the minus one: the first goes in at 0, the
        // second at 1, each ahead of the "more" line.
        m_transferRows->insertWidget(int(m_transferRowsShown.size()) - 1, m_transferRowsShown.last().row);
    }
    for (int i = 0; i < shown; ++i)
        fillTransferRow(m_transferRowsShown[i], transfers[i]);
    m_moreTransfers->setVisible(transfers.size() > shownTransfers);
    if (transfers.size() > shownTransfers)
        m_moreTransfers->setText(tr("and %1 more").arg(transfers.size() - shownTransfers));
    // Hides the container as well when nothing is under way, so that it takes no height above the
    // received files.
    m_transfers->setVisible(!transfers.isEmpty());
}

// The state is a child of this screen and goes when the screen does, so it is closed first, while
// both are still there.
void ConnectPhone::goBack()
{
    m_state->close();
    leave();
}

} // namespace norva

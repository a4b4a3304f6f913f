#include "screens/startpage.h"

#include "notifications/notification_class.h"
#include "shell/filled_button.h"
#include "shell/picture.h"
#include "shell/window_size.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace norva {
namespace {

using window::H;
using window::W;

// The Start button: "Start", a gap of 10 and a chevron, centred in a teal box.
class StartButton : public FilledButton
{
public:
    explicit StartButton(QWidget *parent = nullptr)
        : FilledButton(tr("Start"), AppTextStyles::font(0.018 * W), 4, parent)
    {
        setFixedSize(qRound(0.3 * W), qRound(0.07 * H));
    }

protected:
    // FilledButton uses this width to centre label and mark together, so it must be measured in
    // the same font size that paintMark draws with.
    qreal markWidth() const override
    {
        return QFontMetricsF(icons::font(0.014 * W)).horizontalAdvance(QString(QChar(icons::arrowForwardIos)));
    }
    void paintMark(QPainter &painter, const QRectF &area) override
    {
        painter.setFont(icons::font(0.014 * W));
        // Takes only the left and width from the area and uses the button's full height, so the
        // chevron is centred on the same line as the label.
        painter.drawText(QRectF(area.left(), 0, area.width(), height()), Qt::AlignVCenter | Qt::AlignLeft,
                         QString(QChar(icons::arrowForwardIos)));
    }
};

} // namespace

// A null state is replaced by a new one. Either way the page becomes its parent and deletes it, so
// a state passed in must not be shared with another page or outlive this one.
StartPage::StartPage(OnStart onStart, StartPageState *state, QWidget *parent)
    : QWidget(parent), m_onStart(std::move(onStart)), m_state(state ? state : new StartPageState)
{
    m_state->setParent(this);
    m_state->setNotifier(std::make_shared<BannerNotifier>(this));
    build();
}

void StartPage::build()
{
    const AppTextStyles &text = m_state->textStyles;
    const QColor white = QColor::fromRgba(styles::white);

    auto *left = new QWidget(this);
    auto *column = new QVBoxLayout(left);
    column->setContentsMargins(40, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch(1);
    column->addWidget(new Picture(QStringLiteral(":/assets/images/logos/logo.png"), 0.2 * W,
                                  QColor::fromRgba(styles::mainColor)),
                      0, Qt::AlignLeft);
    column->addWidget(text.boldDarkTextStyle(tr("Norva Desktop Client"), white, 0.03 * W));
    column->addSpacing(6);
    column->addWidget(text.normalTextStyleLeft(
        tr("Your trusted bridge for efficient PC-to-phone,\n and Phone-to-PC file transfers."),
        white, 0.016 * W));
    column->addSpacing(4);
    column->addWidget(text.normalTextStyleLeft(tr("One Tap - Seamless Sharing."),
                                               QColor::fromRgba(palette::withOpacity(styles::white, 60)),
                                               0.012 * W));
    column->addSpacing(qRound(0.05 * H));
    auto *start = new StartButton(left);
    m_startButton = start;
    connect(start, &QAbstractButton::clicked, this, [this] { m_state->onStartPressed(m_onStart); });
    column->addWidget(start, 0, Qt::AlignLeft);
    column->addStretch(1);

    auto *footer = new QHBoxLayout;
    footer->setSpacing(10);
    footer->addWidget(
        new Picture(QStringLiteral(":/assets/images/link.png"), 14, QColor::fromRgba(palette::grey)));
    footer->addWidget(text.normalTextStyle(tr("By Tamsel Technologies"),
                                           QColor::fromRgba(palette::withOpacity(styles::white, 60)),
                                           0.014 * W),
                      1);
    column->addLayout(footer);
    column->addSpacing(10);

    auto *picture = new Picture(QStringLiteral(":/assets/images/bg1.png"), Picture::Fit::Cover, this);
    picture->setFixedWidth(qRound(0.5 * W));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(left, 1);
    row->addWidget(picture);
}

} // namespace norva

#include "tools/text_sync/text_sync.h"

#include "shell/filled_button.h"

#include "notifications/notification_class.h"
#include "shell/snack_bar.h"
#include "shell/keyboard_focus.h"
#include "shell/window_size.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace norva {
namespace {

using window::W;

// The glyph is a single UTF-16 unit drawn as text in the icon font, so its colour is the palette's
// text colour.
QLabel *iconLabel(char16_t glyph, qreal size, QRgb colour)
{
    auto *icon = new QLabel(QString(QChar(glyph)));
    icon->setFont(icons::font(size));
    QPalette palette = icon->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(colour));
    icon->setPalette(palette);
    return icon;
}

// "Copy Text" and its icon, one button.
class CopyControl : public QAbstractButton
{
    Q_OBJECT
public:
    explicit CopyControl(const AppTextStyles &text, QWidget *parent = nullptr) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setText(tr("Copy Text"));
        // A button made of labels: they keep the window's text roles, not a button's dark text.
        setBackgroundRole(QPalette::Window);
        setForegroundRole(QPalette::WindowText);
        setProperty(FocusRing::radiusProperty, 4);
        connect(this, &QAbstractButton::clicked, this, &CopyControl::tapped);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(5);
        QLabel *label = text.boldDarkTextStyle(tr("Copy Text"), Qt::white, 10);
        label->setWordWrap(false);
        row->addWidget(label);
        row->addWidget(iconLabel(icons::contentCopy, 18, styles::mainColor));
        for (QWidget *child : findChildren<QWidget *>())
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent *) override {}
};

// The grey box around the field: fill, a 1-wide border, corners of radius 8.
class TextBox : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintFilledBox(painter, QRectF(rect()), QColor::fromRgba(palette::grey100), 8, QColor::fromRgba(palette::grey), 1);
    }
};

} // namespace

TextSynchronization::TextSynchronization(sio::Socket *socket, TextSynchronizationState *state,
                                         QWidget *parent)
    : ToolScreen(parent), m_state(state ? state : new TextSynchronizationState(socket))
{
    m_state->setParent(this);
    m_state->setNotifier(std::make_shared<BannerNotifier>(this));
    QVBoxLayout *column = columnWithHeader(tr("Text Syncing"), m_state->textStyles, [this] { goBack(); });
    column->addWidget(buildCopyControl(), 0, Qt::AlignRight);
    column->addSpacing(10);
    column->addWidget(buildTextBox());
    column->addStretch(1);
    column->addWidget(buildFooter(), 0, Qt::AlignRight);
    column->addSpacing(20);

    connect(m_state, &TextSynchronizationState::changed, this, &TextSynchronization::redraw);
    connect(m_state, &TextSynchronizationState::textReplaced, this, [this] {
        // No cursor inside the received text and none at its end: the field lets go of the keyboard. The
        // screen keeps it, so Tab goes on from here.
        if (m_field->hasFocus())
            setFocus(Qt::OtherFocusReason);
        m_field->clearFocus();
    });
    connect(m_state, &TextSynchronizationState::bottomMessageRequested, this,
            [this](const QString &text) { SnackBar::show(text, this); });
    redraw();
}

QWidget *TextSynchronization::buildCopyControl()
{
    auto *copy = new CopyControl(m_state->textStyles);
    connect(copy, &CopyControl::tapped, m_state, &TextSynchronizationState::copyTextToClipboard);
    m_copy = copy;
    return copy;
}

QWidget *TextSynchronization::buildTextBox()
{
    auto *box = new TextBox;
    box->setFixedHeight(400);
    auto *inside = new QVBoxLayout(box);
    inside->setContentsMargins(8, 8, 8, 8);
    m_field = new QPlainTextEdit;
    // The state's text; the editor lays it out as plain text.
    {
        // Laying the text out is not an edit of it.
        const QSignalBlocker quiet(m_state->controller);
        m_state->controller->setDocumentLayout(new QPlainTextDocumentLayout(m_state->controller));
        m_state->controller->setDocumentMargin(0);
    }
    m_field->setDocument(m_state->controller);
    m_field->setPlaceholderText(tr("Start Typing.."));
    m_field->setFrameShape(QFrame::NoFrame);
    m_field->setFocusPolicy(Qt::StrongFocus);
    // Tab walks on to the next control rather than typing a tab: the keyboard never stays caught here.
    m_field->setTabChangesFocus(true);
    m_field->setAccessibleName(tr("Shared text"));
    m_field->setProperty(FocusRing::radiusProperty, 8);
    m_field->setProperty(FocusRing::shapeProperty, QVariant::fromValue<QObject *>(box));
    m_field->viewport()->setAutoFillBackground(false);
    m_field->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    inside->addWidget(m_field);
    return box;
}

QWidget *TextSynchronization::buildFooter()
{
    auto *footer = new QWidget;
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(iconLabel(icons::notificationsActive, 12, styles::mainColor));
    row->addWidget(m_state->textStyles.normalTextStyle(tr("Changes are synced automatically"),
                                                       QColor::fromRgba(palette::grey), 11));
    return footer;
}

void TextSynchronization::redraw()
{
    // With an empty text there is nothing to copy, so the control is hidden.
    m_copy->setVisible(!m_state->controller->isEmpty());
}

void TextSynchronization::goBack()
{
    // Closing first takes the handler off the shared link before another screen can subscribe.
    // Since close() acts once, the state's later destruction cannot remove that newer handler.
    m_state->close();
    leave();
}

} // namespace norva

#include "text_sync.moc"

/*
 * Draws the send-to-phone screen and turns mouse and drag events into calls on its
 * SendToPhoneState. The drop zone reports drags and hands dropped paths to the state, and the
 * cancel button asks it to withdraw the files. The state answers through its changed signal, on
 * which redraw() sets texts and images and has the zone and the button repaint from the state's
 * flags. The widgets keep no copy of those flags, so the state must outlive them in use. Leaving
 * closes the state first.
 */
#include "tools/send_to_phone/send_to_phone.h"

#include "notifications/notification_class.h"
#include "shell/filled_button.h"
#include "shell/picture.h"
#include "shell/window_size.h"

#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace norva {

using window::H;
using window::W;

namespace {

QColor faintWhite(int percent)
{
    return QColor::fromRgba(palette::withOpacity(palette::white, percent));
}

// The local paths a drag carries, in the order the system lists them; empty when it carries no files.
QStringList droppedPaths(const QMimeData *data)
{
    // Links that are not local files are skipped one by one: a drag with one file and one web
    // address yields one path. Missing data or a drag without URLs yields an empty list, which
    // dragEnterEvent takes as a refusal.
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl &url : data->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

} // namespace

// The rounded zone that takes drops; its look follows isDragging.
class DropZone : public QWidget
{
public:
    explicit DropZone(SendToPhoneState *state, QWidget *parent = nullptr) : QWidget(parent), m_state(state)
    {
        // Without this Qt delivers no drag or drop events to the widget.
        setAcceptDrops(true);
        setFixedSize(qRound(0.8 * W), 300);
    }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override
    {
        // Leaving the enter event unaccepted keeps the later move and drop events of this drag
        // away from the zone, so those handlers need no check of their own.
        if (droppedPaths(event->mimeData()).isEmpty())
            return; // not files: not ours
        event->acceptProposedAction();
        m_state->setDragging(true);
    }
    void dragMoveEvent(QDragMoveEvent *event) override { event->acceptProposedAction(); }
    void dragLeaveEvent(QDragLeaveEvent *) override { m_state->setDragging(false); }
    void dropEvent(QDropEvent *event) override
    {
        // The paths are copied out while the event still owns its data, since handleDrop goes on
        // working after this function returns.
        const QStringList paths = droppedPaths(event->mimeData());
        // Qt sends no leave event after a drop, so the highlight has to be taken back here.
        m_state->setDragging(false);
        event->acceptProposedAction();
        m_state->handleDrop(paths);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dragging = m_state->isDragging;
        painter.setPen(QPen(dragging ? QColor::fromRgba(styles::mainColor) : faintWhite(10), 2));
        painter.setBrush(dragging ? QBrush(faintWhite(10)) : QBrush(Qt::NoBrush));
        // The pen is 2 wide and centred on the outline, so 1 lies on either side. Moving the
        // outline in by 1 keeps the outer half from being clipped at the widget's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 20, 20);
    }

private:
    SendToPhoneState *m_state;
};

// "Cancel" with a close icon, or "Cancelling" with a spinner while the clear runs.
class CancelButton : public FilledButton
{
public:
    explicit CancelButton(SendToPhoneState *state, QWidget *parent = nullptr)
        : FilledButton(tr("Cancel"), AppTextStyles::font(0.016 * W, QFont::DemiBold), 10, parent),
          m_state(state)
    {
        setFixedSize(qRound(0.2 * W), qRound(0.07 * H));
        // One full turn per second, from 0 to 360 degrees; the loop count of -1 repeats it until
        // follow() stops it.
        m_spinner.setDuration(1000);
        m_spinner.setStartValue(0.0);
        m_spinner.setEndValue(360.0);
        m_spinner.setLoopCount(-1);
        connect(&m_spinner, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

    void follow()
    {
        // Runs at every redraw, drags included, so a spinner that is already turning is left
        // alone.
        if (m_state->isCancelling && m_spinner.state() != QAbstractAnimation::Running)
            m_spinner.start();
        else if (!m_state->isCancelling)
            m_spinner.stop();
        setText(m_state->isCancelling ? tr("Cancelling") : tr("Cancel"));
        update();
    }

protected:
    // The spinner needs more room than the icon, so the width follows the same flag that paintMark
    // branches on.
    qreal markWidth() const override { return m_state->isCancelling ? 25 : 20; }
    void paintMark(QPainter &painter, const QRectF &mark) override
    {
        if (m_state->isCancelling) {
            paintSpinner(painter, mark.adjusted(1, 1, -1, -1), m_spinner.currentValue().toReal(), Qt::white, 2);
        } else {
            painter.setFont(icons::font(20));
            painter.drawText(mark, Qt::AlignCenter, QString(QChar(icons::close)));
        }
    }

private:
    SendToPhoneState *m_state;
    QVariantAnimation m_spinner;
};

SendToPhone::SendToPhone(SendToPhoneState *state, QWidget *parent)
    : ToolScreen(parent), m_state(state ? state : new SendToPhoneState)
{
    // Passed in or created above, the state becomes a child of the screen and is deleted with it;
    // a caller gives up ownership.
    m_state->setParent(this);
    m_state->setNotifier(std::make_shared<BannerNotifier>(this));
    const AppTextStyles &text = m_state->textStyles;

    QVBoxLayout *column = columnWithHeader(tr("Send files to Phone"), text, [this] { goBack(); });
    column->addSpacing(30);
    QLabel *title = text.boldDarkTextStyle(tr("Send Files To Phone"), Qt::white, 0.026 * W);
    column->addWidget(title, 0, Qt::AlignHCenter);
    // Across the whole width, so it breaks only where its text does.
    column->addWidget(text.normalMultiCenterTextStyle(
        tr("Drop files here to make them available in the mobile app. Please open "
                       "the app\n and connect to this PC to download the files."),
        faintWhite(60), 0.016 * W));
    column->addSpacing(10);

    // Both labels start empty and get their texts from redraw(). Of the two pictures only one is
    // visible at a time.
    m_zone = new DropZone(m_state);
    auto *inside = new QVBoxLayout(m_zone);
    inside->setSpacing(0);
    inside->addStretch(1);
    m_phoneImage = new Picture(QStringLiteral(":/assets/images/devices/phone3.png"), 0.11 * W);
    m_fileImage = new Picture(QStringLiteral(":/assets/images/icons/file.png"), 0.1 * W);
    inside->addWidget(m_phoneImage, 0, Qt::AlignHCenter);
    inside->addWidget(m_fileImage, 0, Qt::AlignHCenter);
    m_gap = new QWidget;
    inside->addWidget(m_gap);
    m_mainLine = text.boldDarkTextStyle(QString(), Qt::white, 0.02 * W);
    m_mainLine->setAlignment(Qt::AlignHCenter);
    inside->addWidget(m_mainLine, 0, Qt::AlignHCenter);
    inside->addSpacing(4);
    m_secondLine = text.normalMultiCenterTextStyle(QString(), faintWhite(60), 0.014 * W);
    inside->addWidget(m_secondLine);
    inside->addStretch(1);
    // Lets the mouse fall through to the zone instead of stopping at a label or picture. The loop
    // reaches only children already in the layout, so it has to follow the last addWidget.
    for (QWidget *child : m_zone->findChildren<QWidget *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(m_zone, 0, Qt::AlignHCenter);
    column->addSpacing(30);

    m_cancel = new CancelButton(m_state);
    connect(m_cancel, &QAbstractButton::clicked, m_state, [this] {
        if (!m_state->isCancelling)
            m_state->deleteFileFromServer();
    });
    column->addWidget(m_cancel, 0, Qt::AlignHCenter);
    column->addStretch(1);

    connect(m_state, &SendToPhoneState::changed, this, &SendToPhone::redraw);
    // The first poll comes only after a full period, so without this call the zone would open with
    // blank labels and both pictures showing.
    redraw();
    m_state->fetchTiming();
}

QWidget *SendToPhone::dropZone() const
{
    return m_zone;
}

QWidget *SendToPhone::cancelButton() const
{
    return m_cancel;
}

void SendToPhone::redraw()
{
    // The release hint appears only while the list is empty. With three files listed, a new drag
    // leaves "3 Files Ready for Download" in place and shows only in the zone's border and fill.
    const bool empty = m_state->files.isEmpty();
    m_phoneImage->setVisible(empty);
    m_fileImage->setVisible(!empty);
    m_gap->setFixedHeight(empty ? 10 : 20);
    if (empty) {
        m_mainLine->setText(m_state->isDragging ? tr("Release to Drop Files")
                                                : tr("Drag and drop files here"));
        m_secondLine->setText(tr("Files will be available in the mobile app for download."));
        m_secondLine->setFont(AppTextStyles::font(0.014 * W));
    } else {
        m_mainLine->setText(tr("%1 Files Ready for Download").arg(m_state->files.size()));
        m_secondLine->setText(tr("Files are available in the mobile app."));
        m_secondLine->setFont(AppTextStyles::font(0.016 * W));
    }
    // The zone reads isDragging when it paints, so it needs a repaint even when no label changed.
    m_zone->update();
    m_cancel->follow();
}

void SendToPhone::goBack()
{
    // Closing comes first, so the poll is stopped and late replies are ignored before the screen
    // goes away.
    m_state->close();
    leave();
}

} // namespace norva

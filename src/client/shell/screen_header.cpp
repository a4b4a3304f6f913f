/*
 * Builds the header row of a screen: a flat arrow button and a white title in a strip that is
 * itself a drag region. A click on the arrow only emits backRequested(), leaving the owner to
 * decide what going back means.
 */
#include "shell/screen_header.h"

#include "shell/window_size.h"
#include "system/styles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace norva {

ScreenHeader::ScreenHeader(const QString &title, const AppTextStyles &text, QWidget *parent)
    : DragRegion(parent)
{
    setFixedHeight(60);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Made without a parent; adding it to the row hands it to the header, which then owns it.
    auto *back = new QToolButton;
    back->setText(QString(QChar(icons::arrowBackIos)));
    back->setFont(icons::font(20));
    back->setAutoRaise(true);
    back->setCursor(Qt::PointingHandCursor);
    back->setToolTip(tr("Back"));
    back->setAccessibleName(tr("Back"));
    back->setFocusPolicy(Qt::StrongFocus);
    back->setStyleSheet(QStringLiteral("QToolButton { color: white; border: none; padding: 0px; }"));
    connect(back, &QToolButton::clicked, this, &ScreenHeader::backRequested);
    m_back = back;
    row->addWidget(back);
    row->addSpacing(10);
    QLabel *label = text.boldDarkTextStyle(title, Qt::white, 0.016 * window::W);
    label->setAttribute(Qt::WA_TransparentForMouseEvents); // pressing on it drags the window
    row->addWidget(label);
    row->addStretch(1);
}

} // namespace norva

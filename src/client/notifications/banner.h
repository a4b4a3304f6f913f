// One banner: slides down with an elastic entry, stays three seconds, slides back up.
#pragma once

#include <QEasingCurve>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

namespace norva {

class BannerShadow;

struct BannerTiming
{
    int entryMs = 1200;
    int displayMs = 3000;
    int exitMs = 550;
    int pressMs = 200;
};

class Banner : public QWidget
{
    Q_OBJECT
public:
    enum class Kind
    {
        Error,
        Success
    };
    enum class Phase
    {
        Entering,
        Shown,
        Leaving,
        Removed
    };
    Q_ENUM(Phase)

    Banner(Kind kind, const QString &message, QWidget *window);
    ~Banner() override;

    Kind kind() const { return m_kind; }
    QString message() const { return m_message; }
    Phase phase() const { return m_phase; }
    bool displayTimerActive() const { return m_displayTimer.isActive(); }
    Qt::TimerType displayTimerType() const { return m_displayTimer.timerType(); }
    qreal pressScale() const { return m_pressScale; }
    // The lines the message is drawn in (at most two, the last one cut with an ellipsis).
    QStringList shownLines() const;
    QFont messageFont() const;
    QColor background() const;

    // Where the banner rests, in window coordinates.
    QRect restingRect() const;

    // Takes the banner off the window at once, without its leaving animation.
    void removeNow();

    // Durations of the animations and of the display; tests shorten them.
    static BannerTiming timing();
    static void setTiming(const BannerTiming &timing);

signals:
    void phaseChanged(Banner::Phase phase);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    void setPhase(Phase phase);
    void setShownFraction(qreal fraction);
    void startLeaving();
    void animatePressScale(qreal to);

    Kind m_kind;
    QString m_message;
    Phase m_phase = Phase::Entering;
    qreal m_shownFraction = 0; // 0: one banner height above its place, 1: in place
    qreal m_pressScale = 1;
    bool m_dismissed = false;
    QVariantAnimation m_slide;
    QVariantAnimation m_press;
    QTimer m_displayTimer;
    QTimer m_dismissDelay;
    QEasingCurve m_entryCurve{QEasingCurve::OutElastic};
    QEasingCurve m_exitCurve{QEasingCurve::BezierSpline};
    QPointer<BannerShadow> m_shadow;
    friend class BannerShadow;
};

} // namespace norva

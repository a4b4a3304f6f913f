// The stack of full-window screens: the home content at the bottom, tool screens pushed above it.
#pragma once

#include <QEasingCurve>
#include <QList>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace norva {

class NavigationStack : public QWidget
{
    Q_OBJECT
public:
    static constexpr int transitionMs = 500;

    explicit NavigationStack(QWidget *home, QWidget *parent = nullptr);

    // Puts a new screen of kind T on top, unless the top screen is a T already. Returns whether it did.
    template <typename T> bool push(std::function<T *()> create)
    {
        return push(&T::staticMetaObject, [create] { return static_cast<QWidget *>(create()); });
    }
    bool push(const QMetaObject *kind, const std::function<QWidget *()> &create);

    // Closes the top screen when it is above the home content.
    void back();

    QWidget *top() const;
    int depth() const { return int(m_entries.size()); }

    // The stack that holds `widget`, if any.
    static NavigationStack *of(const QWidget *widget);

signals:
    void transitionFinished();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    struct Entry
    {
        const QMetaObject *kind = nullptr;
        QPointer<QWidget> screen;
        QVariantAnimation *animation = nullptr;
        QPointer<QWidget> focusBefore; // where focus was when the entry was pushed
    };

    void applyProgress(const Entry &entry, qreal progress);
    void hideCovered();

    QList<Entry> m_entries;
    QEasingCurve m_curve{QEasingCurve::BezierSpline};
};

} // namespace norva

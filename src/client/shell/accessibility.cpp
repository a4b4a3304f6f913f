#include "shell/accessibility.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace norva::accessibility {
namespace {

constexpr const char *roleProperty = "norvaAccessibleRole";

QAccessibleInterface *describe(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    const QVariant role = widget->property(roleProperty);
    if (!role.isValid())
        return nullptr; // Qt's own description
    return new QAccessibleWidget(widget, QAccessible::Role(role.toInt()));
}

} // namespace

void setRole(QWidget *widget, QAccessible::Role role)
{
    static const bool installed = [] {
        QAccessible::installFactory(describe);
        return true;
    }();
    Q_UNUSED(installed);
    widget->setProperty(roleProperty, int(role));
}

void announce(QWidget *widget)
{
    QAccessibleEvent shown(widget, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
    QAccessibleEvent alert(widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

} // namespace norva::accessibility

// The root page host's state: which page it shows, and the version in its title bar.
#pragma once

#include "system/styles.h"

#include <QObject>
#include <QString>

namespace norva {

class AllPageState : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    int pageIndex = 0;
    QString version = QStringLiteral("1.1.1");
    AppTextStyles textStyles;

    // The start page's callback: shows page `index`.
    void onStart(int index);

signals:
    void changed();
};

} // namespace norva

#include "socketio/socketio.h"

#include <QHash>
#include <QPointer>

namespace norva::sio {

namespace {
// Managers live as long as the process; nothing ever closes them.
QHash<QString, QPointer<Manager>> &managers()
{
    static QHash<QString, QPointer<Manager>> registry;
    return registry;
}
} // namespace

Socket *io(const QString &url, const ClientOptions &options)
{
    const std::optional<Address> address = Address::parse(url);
    if (!address) {
        return nullptr;
    }
    QPointer<Manager> &manager = managers()[address->managerKey];
    if (!manager) {
        manager = new Manager(*address, options);
    }
    return manager->socket(address->nsp);
}

} // namespace norva::sio

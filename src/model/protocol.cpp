/*
 * Implements the protocol entries held by the protocol list model, plus a one-time move of old
 * top-level settings into a protocol's setting group. Each Protocol setter stores its value and
 * emits the change signal only when the value differs, so assigning an equal value sends no
 * notification. The migration reads the old keys through settings() and finds the protocol named
 * by the stored protocol text. It hands the values to that protocol's setting group, which saves
 * them under its own section, and then removes the old keys.
 */
#include "model/protocol.h"

#include "settings.h"

#include <QDebug>

// The name is derived from the id only here; setId later leaves m_name unchanged, and only setName
// or update replaces it.
Protocol::Protocol(Constants::ProtocolType id, QObject* parent)
    : QObject(parent)
    , m_id(id)
    , m_name(nameById(id))
{
}

QString Protocol::nameById(Constants::ProtocolType id)
{
    return Constants::protocolTypeToStr(id);
}

bool Protocol::isOpenVpn() const
{
    return Constants::isOpenVpnProtocol(m_id);
}

bool Protocol::isOpenVpn()
{
    return Constants::isOpenVpnProtocol(m_id);
}

void Protocol::update(const Protocol& protocol)
{
    // Id, ports, haveLocations and the setting group stay as they are. Both copied values go
    // through their setters, so listeners hear only real changes.
    setName(protocol.name());
    setLocationType(protocol.locationType());
}

void Protocol::setId(Constants::ProtocolType id)
{
    if (m_id == id)
        return;
    m_id = id;
    emit idChanged(m_id);
}

void Protocol::setName(QString name)
{
    if (m_name == name)
        return;
    m_name = name;
    emit nameChanged(m_name);
}

void Protocol::setLocationType(Constants::LocationType locationType)
{
    if (m_locationType == locationType)
        return;
    m_locationType = locationType;
    emit locationTypeChanged(m_locationType);
}

void Protocol::setHaveLocations(bool haveLocations)
{
    if (m_haveLocations == haveLocations)
        return;
    m_haveLocations = haveLocations;
    emit haveLocationsChanged(m_haveLocations);
}

void Protocol::setProtocolSettingGroup(ProtocolSettingGroup::Ptr protocolSettingGroup)
{
    if (m_protocolSettingGroup == protocolSettingGroup)
        return;
    m_protocolSettingGroup = protocolSettingGroup;
    emit protocolSettingGroupChanged(m_protocolSettingGroup);
}

ProtocolModel::ProtocolModel(QObject* parent)
    : StandartSimpleModel<Protocol, Protocol::Ptr, Constants::ProtocolType>(parent)
{
}

namespace {
const QString kOldLocation = QStringLiteral("Location");
const QString kOldKillSwitch = QStringLiteral("VpnDropProtection");
const QString kOldDnsFiltering = QStringLiteral("dnsFiltering");
const QString kOldProxy = QStringLiteral("v2RayProxy");
const QString kProtocol = QStringLiteral("Protocol");

// "VpnDropProtection" stays: it is still the kill-switch option's own key,
// and what it holds is the user's latest choice, connected since or not.
void clearOldRecords()
{
    qDebug().noquote() << "clear old settings records";
    for (const QString& key : { kOldLocation, kOldDnsFiltering, kOldProxy })
        settings().remove(key);
}
} // namespace

void protocolSettingGroupsConfigSettingsMigration(QList<Protocol::Ptr>& protocols)
{
    Settings& store = settings();
    // Without both the old location and the old protocol record there is nothing to move, but any
    // leftover old keys are removed anyway.
    if (!store.valueInited(kOldLocation) || !store.valueInited(kProtocol)) {
        clearOldRecords();
        return;
    }

    const QString protocolText = Settings::protocol();
    // An empty protocol text, an unknown protocol or a protocol without a group all return early
    // and leave the old keys in place, so a later call can try again.
    if (protocolText.isEmpty())
        return;

    // Case and surrounding spaces are ignored on both sides, so a stored " Abc " matches a
    // protocol named "abc"; null entries are skipped.
    const QString wanted = protocolText.toLower().trimmed();
    const Protocol::Ptr protocol = some(
        protocols, [&wanted](const Protocol::Ptr& p) { return p && p->name().toLower().trimmed() == wanted; });
    if (!protocol) {
        qWarning().noquote() << Q_FUNC_INFO << "Can't find protocol" << protocolText;
        return;
    }
    const ProtocolSettingGroup::Ptr group = protocol->protocolSettingGroup();
    if (!group) {
        qWarning().noquote() << Q_FUNC_INFO << "Can't get settings group" << protocolText;
        return;
    }

    // Missing old keys read as an empty string or false. The port is passed empty, which equals
    // portDefault(), so the save inside setNewValues removes the port key rather than storing one.
    const QString proxy = store.value(kOldProxy, QVariant()).toString();
    const QString dnsFiltering = store.value(kOldDnsFiltering, QVariant()).toString();
    const bool killSwitch = store.value(kOldKillSwitch, QVariant()).toBool();
    const QString location = store.value(kOldLocation, QVariant()).toString();
    group->setNewValues(location, killSwitch, dnsFiltering, proxy, QString());
    // Reached only after the group has saved the values, so none of the early returns above loses
    // old data.
    clearOldRecords();
}

// Signals and string-based connections name the pointer by its typedef.
[[maybe_unused]] static const int kPtrMetaTypeId = qRegisterMetaType<Protocol::Ptr>("Protocol::Ptr");

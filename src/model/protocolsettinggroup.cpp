/*
 * Keeps one group's connection choices in memory and mirrors them to the settings store under keys
 * built by pathToProp. load reads each field with its default as the fallback. save writes each
 * field back, removing any key whose value is empty or equal to its default. The store methods
 * change and persist a single field, while setNewValues replaces all five fields and persists them
 * together. Changing the name switches to another section and reloads from it.
 */
#include "model/protocolsettinggroup.h"

#include "settings.h"

#include <QDebug>

namespace {
// Stores a text value unless it is empty or the default, which is removed
// instead, so that the default comes back on the next load.
void storeText(const QString& key, const QString& value, const QString& defaultValue)
{
    // Example: with default "auto", a value of "" or "auto" removes the key, so the next load
    // returns "auto"; a value of "de" is written.
    if (!value.isEmpty() && value != defaultValue)
        settings().setValue(key, value);
    else
        settings().remove(key);
}
} // namespace

ProtocolSettingGroup::ProtocolSettingGroup(const QString& name, const QString& defaultLocationDefault,
                                           bool killSwitchOptionValueDefault, const QString& dnsFilteringDefault,
                                           const QString& proxyLocationDefault, QObject* parent)
    : QObject(parent)
    , m_name(name)
    , m_defaultLocationDefault(defaultLocationDefault)
    , m_killSwitchOptionValueDefault(killSwitchOptionValueDefault)
    , m_dnsFilteringDefault(dnsFilteringDefault)
    , m_proxyLocationDefault(proxyLocationDefault)
{
    // Loading here means the fields hold stored values, or the defaults, before any caller reads
    // them. m_proxyLocation is still empty at this point until load sets it.
    load();
}

QString ProtocolSettingGroup::settingsValueName() const
{
    return QStringLiteral("group_settings_") + m_name;
}

// Example: with name "x", pathToProp("port", true) gives "group_settings_x/portwithProxy" when a
// proxy location is set and "group_settings_x/port" when it is empty. With proxyAvail false the
// suffix is never added.
QString ProtocolSettingGroup::pathToProp(const QString& propName, bool proxyAvail) const
{
    QString path = settingsValueName() + QLatin1Char('/') + propName;
    if (proxyAvail && !m_proxyLocation.isEmpty())
        path += QStringLiteral("withProxy");
    return path;
}

void ProtocolSettingGroup::load()
{
    const Settings& store = settings();
    // Each setter emits only on change, so reloading an unchanged section sends no signals.
    setDefaultLocation(
        store.valueReadOnly(pathToProp(QStringLiteral(SETTING_LOCATION_FIELD), false), m_defaultLocationDefault)
            .toString());
    setKillSwitchOptionValue(
        store.valueReadOnly(pathToProp(QStringLiteral(SETTING_KILLSWITCH_FIELD), false), m_killSwitchOptionValueDefault)
            .toBool());
    setDnsFiltering(
        store.valueReadOnly(pathToProp(QStringLiteral(SETTING_DNSFILTERING_FIELD), false), m_dnsFilteringDefault)
            .toString());
    setProxyLocation(
        store.valueReadOnly(pathToProp(QStringLiteral(SETTING_PROXYLOCATION_FIELD), false), m_proxyLocationDefault)
            .toString());
    // The port key depends on the proxy location just read.
    setPort(store.valueReadOnly(pathToProp(QStringLiteral(SETTING_PORT_FIELD), true), portDefault()).toString());
}

void ProtocolSettingGroup::save() const
{
    qDebug().noquote() << Q_FUNC_INFO << m_defaultLocation << m_killSwitchOptionValue << m_dnsFiltering
                       << m_proxyLocation << m_port;
    // Location has no single-field store method, so it is written only here and through
    // setNewValues.
    storeText(pathToProp(QStringLiteral(SETTING_LOCATION_FIELD), false), m_defaultLocation, m_defaultLocationDefault);
    saveKillSwitchOptionValue();
    saveDnsFiltering();
    // The port key chosen below depends on m_proxyLocation in memory, not on what was just written
    // for it.
    saveProxyLocation();
    // Only the port key of the current proxy state; the other one stays.
    storeText(pathToProp(QStringLiteral(SETTING_PORT_FIELD), true), m_port, portDefault());
}

void ProtocolSettingGroup::saveKillSwitchOptionValue() const
{
    // storeText only handles text, so the same rule is applied by hand: a value equal to the
    // default removes the key. This means false is stored explicitly when the default is true.
    const QString key = pathToProp(QStringLiteral(SETTING_KILLSWITCH_FIELD), false);
    if (m_killSwitchOptionValue == m_killSwitchOptionValueDefault)
        settings().remove(key);
    else
        settings().setValue(key, m_killSwitchOptionValue);
}

void ProtocolSettingGroup::saveDnsFiltering() const
{
    storeText(pathToProp(QStringLiteral(SETTING_DNSFILTERING_FIELD), false), m_dnsFiltering, m_dnsFilteringDefault);
}

void ProtocolSettingGroup::saveProxyLocation() const
{
    storeText(pathToProp(QStringLiteral(SETTING_PROXYLOCATION_FIELD), false), m_proxyLocation, m_proxyLocationDefault);
}

void ProtocolSettingGroup::storeKillSwitchOptionValue(bool killSwitchOptionValue)
{
    setKillSwitchOptionValue(killSwitchOptionValue);
    saveKillSwitchOptionValue();
}

void ProtocolSettingGroup::storeDnsFiltering(const QString& dnsFiltering)
{
    setDnsFiltering(dnsFiltering);
    saveDnsFiltering();
}

void ProtocolSettingGroup::storeProxyLocation(const QString& proxyLocation)
{
    setProxyLocation(proxyLocation);
    saveProxyLocation();
}

void ProtocolSettingGroup::setNewValues(QString location, bool killSwitchOptionValue, const QString& dnsFiltering,
                                        const QString& proxyLocation, const QString& port)
{
    // Each field goes through its setter, so only changed fields emit, yet save below writes all
    // five even when nothing changed.
    setDefaultLocation(location);
    setKillSwitchOptionValue(killSwitchOptionValue);
    setDnsFiltering(dnsFiltering);
    setProxyLocation(proxyLocation);
    // An empty port equals portDefault(), so save removes the port key of the current proxy state.
    setPort(port);
    save();
}

void ProtocolSettingGroup::setName(QString name)
{
    if (m_name == name)
        return;
    m_name = name;
    // nameChanged is emitted before load, so its listeners still see the previous section's
    // values.
    emit nameChanged(m_name);
    // The old section's values are not saved first. In-memory changes that were never saved are
    // replaced by the new section's stored values or the defaults.
    load();
}

void ProtocolSettingGroup::setDefaultLocation(QString defaultLocation)
{
    if (m_defaultLocation == defaultLocation)
        return;
    m_defaultLocation = defaultLocation;
    emit defaultLocationChanged(m_defaultLocation);
}

void ProtocolSettingGroup::setKillSwitchOptionValue(bool killSwitchOptionValue)
{
    if (m_killSwitchOptionValue == killSwitchOptionValue)
        return;
    m_killSwitchOptionValue = killSwitchOptionValue;
    emit killSwitchOptionValueChanged(m_killSwitchOptionValue);
}

// Changing a default emits its signal but neither reloads nor resaves; it takes effect on the next
// load or save.
void ProtocolSettingGroup::setDefaultLocationDefault(QString defaultLocationDefault)
{
    if (m_defaultLocationDefault == defaultLocationDefault)
        return;
    m_defaultLocationDefault = defaultLocationDefault;
    emit defaultLocationDefaultChanged(m_defaultLocationDefault);
}

void ProtocolSettingGroup::setKillSwitchOptionValueDefault(bool killSwitchOptionValueDefault)
{
    if (m_killSwitchOptionValueDefault == killSwitchOptionValueDefault)
        return;
    m_killSwitchOptionValueDefault = killSwitchOptionValueDefault;
    emit killSwitchOptionValueDefaultChanged(m_killSwitchOptionValueDefault);
}

void ProtocolSettingGroup::setDnsFiltering(QString dnsFiltering)
{
    if (m_dnsFiltering == dnsFiltering)
        return;
    m_dnsFiltering = dnsFiltering;
    emit dnsFilteringChanged(m_dnsFiltering);
}

void ProtocolSettingGroup::setDnsFilteringDefault(QString dnsFilteringDefault)
{
    if (m_dnsFilteringDefault == dnsFilteringDefault)
        return;
    m_dnsFilteringDefault = dnsFilteringDefault;
    emit dnsFilteringDefaultChanged(m_dnsFilteringDefault);
}

// A new proxy location changes which port key pathToProp(..., true) yields, without touching
// m_port.
void ProtocolSettingGroup::setProxyLocation(QString proxyLocation)
{
    if (m_proxyLocation == proxyLocation)
        return;
    m_proxyLocation = proxyLocation;
    emit proxyLocationChanged(m_proxyLocation);
}

void ProtocolSettingGroup::setProxyLocationDefault(QString proxyLocationDefault)
{
    if (m_proxyLocationDefault == proxyLocationDefault)
        return;
    m_proxyLocationDefault = proxyLocationDefault;
    emit proxyLocationDefaultChanged(m_proxyLocationDefault);
}

void ProtocolSettingGroup::setPort(QString port)
{
    if (m_port == port)
        return;
    m_port = port;
    emit portChanged(m_port);
}

// Signals and string-based connections name the pointer by its typedef.
[[maybe_unused]] static const int kPtrMetaTypeId = qRegisterMetaType<ProtocolSettingGroup::Ptr>(
    "ProtocolSettingGroup::Ptr");

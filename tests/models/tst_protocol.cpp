// Ports, protocols, protocol setting groups and the migration of older
// settings keys. The settings store is a real INI file in a temporary
// directory, read back independently after each change.

#include "model/port.h"
#include "model/protocol.h"
#include "model/protocolsettinggroup.h"
#include "settings.h"
#include "testsupport.h"

#include <QTemporaryDir>

namespace {

// The settings file lives in a temporary directory of this run.
QTemporaryDir& dataHome()
{
    // A function-local static: created on the first call and removed at exit. Every call returns
    // the same directory.
    static QTemporaryDir dir;
    return dir;
}

void dataHomeOfThisRun()
{
    // Run through prepare in the test main. initTestCase then checks that Settings::fullFileName
    // lies inside this directory.
    qputenv("XDG_DATA_HOME", dataHome().path().toLocal8Bit());
}

// The stored file as another reader sees it.
QMap<QString, QString> storedValues()
{
    // Flushes the application's settings object first, so a second QSettings opened on the same
    // file sees its latest writes.
    settings().sync();
    QSettings file(Settings::fullFileName(), QSettings::IniFormat);
    QMap<QString, QString> values;
    const QStringList keys = file.allKeys();
    for (const QString& key : keys)
        values.insert(key, file.value(key).toString());
    return values;
}

// Builds three protocols. Those for which isOpenVpn holds get openvpn and the others get other,
// and either group may be null.
QList<Protocol::Ptr> catalogue(const ProtocolSettingGroup::Ptr& openvpn, const ProtocolSettingGroup::Ptr& other)
{
    QList<Protocol::Ptr> protocols;
    for (auto type :
         { Constants::ProtocolType_IKEv2, Constants::ProtocolType_OPENVPN_ECC, Constants::ProtocolType_OPENVPN256 }) {
        Protocol::Ptr protocol(new Protocol(type));
        protocol->setProtocolSettingGroup(protocol->isOpenVpn() ? openvpn : other);
        protocols << protocol;
    }
    return protocols;
}

} // namespace

class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(dataHome().isValid());
        QVERIFY(Settings::fullFileName().startsWith(dataHome().path()));
    }
    // Every test starts from empty settings, so storedValues shows only what that test wrote.
    void init() { TestSupport::resetSettings(); }

    // Text is split at the dash and the transport keeps its case in either spelling. "Auto" has no
    // number. More than one dash yields nothing. An unknown transport keeps its text and number
    // but gets the UNKNOWN protocol.
    void portText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("transport");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QString>("number");
        QTest::newRow("udp") << "UDP-1993"
                             << "UDP" << int(Constants::Protocol_UDP) << "1993";
        QTest::newRow("lower-case tcp") << "tcp-443"
                                        << "tcp" << int(Constants::Protocol_TCP) << "443";
        QTest::newRow("auto") << "Auto"
                              << "Auto" << int(Constants::Protocol_AUTO) << "";
        QTest::newRow("three parts") << "UDP-1-2"
                                     << "" << int(Constants::Protocol_UNKNOWN) << "";
        QTest::newRow("unknown transport") << "SCTP-80"
                                           << "SCTP" << int(Constants::Protocol_UNKNOWN) << "80";
        QTest::newRow("empty") << ""
                               << "" << int(Constants::Protocol_UNKNOWN) << "";
    }

    void portText()
    {
        QFETCH(QString, text);
        QFETCH(QString, transport);
        QFETCH(int, protocol);
        QFETCH(QString, number);
        Port port(text);
        QCOMPARE(port.getProtocolStr(), transport);
        QCOMPARE(int(port.protocol()), protocol);
        QCOMPARE(port.getPortNum(), number);
        // name() returns the text as given, even when it cannot be parsed.
        QCOMPARE(port.name(), text);
    }

    // update() from another port emits idChanged and protocolChanged once each and passes the new
    // name. A later setName to another TCP port changes the id, but protocolChanged stays at one
    // because the transport is unchanged.
    void portRenameUpdatesTransport()
    {
        Port port("UDP-1993");
        QSignalSpy idSpy(&port, &Port::idChanged);
        QSignalSpy nameSpy(&port, &Port::nameChanged);
        QSignalSpy protocolSpy(&port, &Port::protocolChanged);
        port.update(Port("TCP-443"));
        QCOMPARE(port.protocol(), Constants::Protocol_TCP);
        QCOMPARE(idSpy.count(), 1);
        QCOMPARE(nameSpy.value(0).value(0).toString(), QStringLiteral("TCP-443"));
        QCOMPARE(protocolSpy.count(), 1);
        port.setName("TCP-80");
        QCOMPARE(port.id(), QStringLiteral("TCP-80"));
        QCOMPARE(protocolSpy.count(), 1);
    }

    // Auto is usable even with neither transport allowed. TCP needs tcp and UDP needs udp. An
    // unknown port and a null port are never usable.
    void portAvailability_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("udp");
        QTest::addColumn<bool>("tcp");
        QTest::addColumn<bool>("usable");
        QTest::newRow("auto, nothing allowed") << "Auto" << false << false << true;
        QTest::newRow("tcp, only udp") << "TCP-443" << true << false << false;
        QTest::newRow("tcp, tcp") << "TCP-443" << false << true << true;
        QTest::newRow("udp, udp") << "UDP-1993" << true << false << true;
        QTest::newRow("udp, only tcp") << "UDP-1993" << false << true << false;
        QTest::newRow("unknown") << "X-1" << true << true << false;
        QTest::newRow("null port") << "" << true << true << false;
    }

    void portAvailability()
    {
        QFETCH(QString, port);
        QFETCH(bool, udp);
        QFETCH(bool, tcp);
        QFETCH(bool, usable);
        // An empty row text stands for a null pointer, not for a Port built from "".
        const Port::Ptr ptr = port.isEmpty() ? Port::Ptr() : Port::Ptr(new Port(port));
        QCOMPARE(checkPortProtocolAvalable(ptr, udp, tcp), usable);
    }

    void protocolNameAndKind()
    {
        // Walks every type value from 0 to CISCOIPSEC. Each name must equal protocolTypeToStr, and
        // only the values listed below count as OpenVPN.
        for (int type = 0; type <= int(Constants::ProtocolType_CISCOIPSEC); ++type) {
            Protocol protocol(static_cast<Constants::ProtocolType>(type));
            QCOMPARE(protocol.name(), Constants::protocolTypeToStr(Constants::ProtocolType(type)));
            const bool openVpn = type == 1 || type == 4 || type == 5 || type == 6;
            QCOMPARE(protocol.isOpenVpn(), openVpn);
        }
        Protocol protocol(Constants::ProtocolType_OPENVPN_ECC);
        protocol.ports()->setList({ Port::Ptr(new Port("UDP-1993")), Port::Ptr(new Port("TCP-443")) });
        QCOMPARE(protocol.ports()->find("TCP-443")->protocol(), Constants::Protocol_TCP);
        // The ports model exposes role 1 under the name "portRaw".
        QCOMPARE(protocol.ports()->roleNames().value(1), QByteArray("portRaw"));
    }

    void groupStoresOnlyWhatDiffersFromDefaults()
    {
        // Values given to the constructor act as defaults: loading writes nothing, and the getters
        // return them.
        ProtocolSettingGroup group("openvpn", "us", true, "0", "");
        QVERIFY(storedValues().isEmpty()); // loading writes nothing
        QCOMPARE(group.defaultLocation(), QStringLiteral("us"));
        QVERIFY(group.killSwitchOptionValue());

        // Only what differs from the defaults "us", true and "0" is written. The empty proxy
        // location matches its default and gets no key.
        group.setNewValues("de", false, "1", "", "UDP-1993");
        QCOMPARE(storedValues(),
                 (QMap<QString, QString>({ { "group_settings_openvpn/location", "de" },
                                           { "group_settings_openvpn/killswitch", "false" },
                                           { "group_settings_openvpn/dnsFiltering", "1" },
                                           { "group_settings_openvpn/port", "UDP-1993" } })));

        // Setting every value back to its default removes the keys again, leaving the file empty.
        group.setNewValues("us", true, "0", "", "");
        QVERIFY(storedValues().isEmpty());
    }

    void portIsRememberedPerProxyUse()
    {
        ProtocolSettingGroup group("not_openvpn", "", false, "", "");
        group.setNewValues("de", false, "", "", "UDP-1993");
        // With no proxy location the port key is "port"; with one, it is "portwithProxy". Each
        // proxy state keeps a port of its own.
        QCOMPARE(group.pathToProp(SETTING_PORT_FIELD, true), QStringLiteral("group_settings_not_openvpn/port"));

        group.setNewValues("de", false, "", "nl1", "TCP-443");
        QCOMPARE(group.pathToProp(SETTING_PORT_FIELD, true),
                 QStringLiteral("group_settings_not_openvpn/portwithProxy"));
        QCOMPARE(group.pathToProp(SETTING_PROXYLOCATION_FIELD, false),
                 QStringLiteral("group_settings_not_openvpn/proxyLocation"));
        const QMap<QString, QString> stored = storedValues();
        QCOMPARE(stored.value("group_settings_not_openvpn/port"), QStringLiteral("UDP-1993"));
        QCOMPARE(stored.value("group_settings_not_openvpn/portwithProxy"), QStringLiteral("TCP-443"));

        // A new group with the same name loads from the file: the proxy location, and the port
        // stored for that proxy state.
        ProtocolSettingGroup reloaded("not_openvpn", "", false, "", "");
        QCOMPARE(reloaded.proxyLocation(), QStringLiteral("nl1"));
        QCOMPARE(reloaded.port(), QStringLiteral("TCP-443"));

        // Saving without a proxy touches only the port of that state.
        reloaded.setNewValues("de", false, "", "", "UDP-22");
        QCOMPARE(storedValues().value("group_settings_not_openvpn/portwithProxy"), QStringLiteral("TCP-443"));
        // A fresh group sees the proxy location cleared, so it reads the plain port written just
        // before.
        QCOMPARE(ProtocolSettingGroup("not_openvpn", "", false, "", "").port(), QStringLiteral("UDP-22"));
    }

    void renamedGroupReadsItsOwnSection()
    {
        // Stores non-default values in the openvpn section through a temporary group.
        ProtocolSettingGroup("openvpn", "", false, "", "").setNewValues("fr", true, "2", "", "");
        ProtocolSettingGroup group("not_openvpn", "", false, "", "");
        QSignalSpy locationSpy(&group, &ProtocolSettingGroup::defaultLocationChanged);
        // The not_openvpn section is empty, so the default from the constructor applies.
        QCOMPARE(group.defaultLocation(), QString());
        // Renaming reads the stored values of the new section and emits defaultLocationChanged
        // exactly once.
        group.setName("openvpn");
        QCOMPARE(group.defaultLocation(), QStringLiteral("fr"));
        QVERIFY(group.killSwitchOptionValue());
        QCOMPARE(group.dnsFiltering(), QStringLiteral("2"));
        QCOMPARE(locationSpy.count(), 1);
    }

    // With no "Protocol" key the migration has no group to move the old keys into. It removes them
    // and leaves unrelated keys alone.
    void migrationWithoutProtocolDropsOldKeys()
    {
        settings().setValue("Location", "de");
        settings().setValue("VpnDropProtection", true);
        settings().setValue("dnsFiltering", "1");
        settings().setValue("v2RayProxy", "nl1");
        settings().setValue("unrelated", "kept");
        QList<Protocol::Ptr> protocols = catalogue(
            ProtocolSettingGroup::Ptr(new ProtocolSettingGroup("openvpn", "", false, "", "")),
            ProtocolSettingGroup::Ptr(new ProtocolSettingGroup("not_openvpn", "", false, "", "")));
        protocolSettingGroupsConfigSettingsMigration(protocols);
        // The kill-switch option's own key stays.
        QCOMPARE(storedValues(),
                 (QMap<QString, QString>({ { "VpnDropProtection", "true" }, { "unrelated", "kept" } })));
    }

    void migrationMovesOldKeysIntoGroup()
    {
        settings().setValue("Location", "de");
        settings().setValue("VpnDropProtection", "true");
        settings().setValue("dnsFiltering", "2");
        settings().setValue("v2RayProxy", "nl1");
        // The stored protocol name carries surrounding spaces, and the migration must still match
        // it to the OpenVPN ECC entry of the catalogue.
        settings().setValue("Protocol", "  openvpn ECC ");
        const ProtocolSettingGroup::Ptr openvpn(new ProtocolSettingGroup("openvpn", "", false, "", ""));
        QList<Protocol::Ptr> protocols = catalogue(
            openvpn, ProtocolSettingGroup::Ptr(new ProtocolSettingGroup("not_openvpn", "", false, "", "")));
        // Location, VpnDropProtection, dnsFiltering and v2RayProxy go into the openvpn group. The
        // old keys are removed except Protocol and VpnDropProtection, which stay.
        protocolSettingGroupsConfigSettingsMigration(protocols);

        QCOMPARE(openvpn->defaultLocation(), QStringLiteral("de"));
        QVERIFY(openvpn->killSwitchOptionValue());
        QCOMPARE(openvpn->proxyLocation(), QStringLiteral("nl1"));
        QCOMPARE(storedValues(),
                 (QMap<QString, QString>({ { "Protocol", "  openvpn ECC " },
                                           { "VpnDropProtection", "true" },
                                           { "group_settings_openvpn/location", "de" },
                                           { "group_settings_openvpn/killswitch", "true" },
                                           { "group_settings_openvpn/dnsFiltering", "2" },
                                           { "group_settings_openvpn/proxyLocation", "nl1" } })));
    }

    void migrationKeepsOldKeysWhenItCannotPlaceThem()
    {
        settings().setValue("Location", "de");
        settings().setValue("Protocol", "PPTP (insecure)");
        // Null groups for every protocol, so even a protocol that is found has no group to receive
        // the keys.
        QList<Protocol::Ptr> protocols = catalogue(ProtocolSettingGroup::Ptr(), ProtocolSettingGroup::Ptr());
        // The expected warning is consumed, and the test fails if it is not emitted. Location must
        // then survive untouched.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Can't find protocol PPTP \\(insecure\\)$"));
        protocolSettingGroupsConfigSettingsMigration(protocols);
        QCOMPARE(storedValues().value("Location"), QStringLiteral("de"));

        // A protocol the catalogue holds but whose group is null gives a different warning and
        // also keeps the old keys.
        settings().setValue("Protocol", "IKEv2/IPsec");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Can't get settings group IKEv2/IPsec$"));
        protocolSettingGroupsConfigSettingsMigration(protocols);
        QCOMPARE(storedValues().value("Location"), QStringLiteral("de"));

        // An empty protocol name gives no warning and leaves both keys in place.
        settings().setValue("Protocol", "");
        protocolSettingGroupsConfigSettingsMigration(protocols);
        // QMap keeps its keys sorted, so the expected list is in alphabetical order.
        QCOMPARE(storedValues().keys(), QStringList({ "Location", "Protocol" }));
    }
};

// prepare runs dataHomeOfThisRun, so XDG_DATA_HOME already points at the temporary directory when
// initTestCase checks the settings path.
OSTREL_TEST_MAIN(TestProtocol, TestMain().prepare(dataHomeOfThisRun))

#include "tst_protocol.moc"

/*
 * Tests the application model against a fresh settings store, covering stored options and their
 * forms, the option pages, skin, credentials, option interlocks and reactions, catalogues, the
 * autostart link, the update notice and the worker thread. init empties the settings before each
 * test. Each test then builds its own model with makeModel, whose holder stops the model before
 * deleting it. Values a test needs at construction are written to the settings before makeModel.
 * kStoredOptions drives the option tests row by row, so a new stored option needs a row there.
 */
#include "testsupport.h"

#include "deployment.h"
#include "log.h"
#include "model/model.h"
#include "resources.h"
#include "settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

namespace {

// Calls stop() before delete, so every test ends its model through an explicit stop;
// workerThreadLifetime also covers a delete without it.
struct ModelDeleter
{
    void operator()(Model* model) const
    {
        model->stop();
        delete model;
    }
};
using ModelHolder = std::unique_ptr<Model, ModelDeleter>;

// The model has no parent and is owned by the holder; it reads the settings as they stand at this
// call.
ModelHolder makeModel()
{
    return ModelHolder(new Model(nullptr));
}

// A row gives the model's property name, the settings key, the value a fresh store yields, and
// whether a change is written as the text "true" or "false" rather than as a bool.
struct OptionRow
{
    const char* property;
    const char* key;
    bool defaultValue;
    bool storedAsText;
};

// Every stored option: what the settings file of earlier versions holds.
const QList<OptionRow> kStoredOptions = {
    { "optionSavePassword", "savePass", true, true },
    { "optionMinimizeOnClose", "minimizeOnClose2", true, true },
    { "optionStartMinimized", "startMinimized", false, false },
    { "optionAutoConnectOnLaunch", "AutoConnect", false, true },
    { "optionLaunchOnSystemStart", "LaunchAtStartup", false, true },
    { "optionGatewayRemoval", "VpnDropProtection", false, true },
    { "optionCensoredCountry", "useAlternativeAPIServer", false, false },
    { "optionBlockIPV6", "blockIPv6", true, true },
    { "optionDisableDNS", "disableDNSOnPhysicalNIC", false, true },
    { "optionDoNotChangeDNS", "dontDNS", false, false },
    { "optionLowerMTU", "lowerMTU", false, true },
    { "optionLibreSSL", "useOpenVPNInsteadOpenSSL", false, false },
    { "optionDisableLANTraffic", "disableLANTraffic", false, false },
    { "optionProtocolPortOnConnectPage", "ProtocolPortOnConnectPage", false, false },
    { "optionConnectWhenChoosingNewLocation", "ConnectWhenChoosingNewLocation", true, false },
    { "optionMacUseColorIcons", "useColorIcons", false, false },
    { "optionDetailedDebug", "detailedDebug", false, true },
    { "optionUseSoftwareOpenGL", "useSoftwareOpenGL", false, false },
    { "optionDisableLatencyTest", "disableLatencyTest", false, false },
    { "optionWintun", "wintun", false, false },
    { "optionForceReconnectOnSleepResume", "forceReconnectOnSleepResume", false, false },
};

// Looks the option up by its meta-object property, so a misspelt property name yields null and
// fails the QVERIFY2 naming it, not the build.
SettingOption* optionOf(Model& model, const char* property)
{
    return model.property(property).value<SettingOption*>();
}

// Captions in list order, so a page is compared as the user sees it.
QStringList captionsOf(SettingOptionModel* list)
{
    QStringList captions;
    for (const SettingOption::Ptr& option : list->list())
        captions << option->caption();
    return captions;
}

} // namespace

class TestModel : public QObject
{
    Q_OBJECT

private slots:
    // Empty settings for every test: defaults apply unless a test writes a value before it builds
    // its model.
    void init() { TestSupport::resetSettings(); }

    void optionsReadTheirKeysWithTheirDefaults()
    {
        {
            // This model is destroyed at the end of the block, before the settings are reset and a
            // second model is built from the opposite values.
            ModelHolder model = makeModel();
            for (const OptionRow& row : kStoredOptions) {
                SettingOption* option = optionOf(*model, row.property);
                QVERIFY2(option, row.property);
                QCOMPARE(option->key(), QString::fromLatin1(row.key));
                QVERIFY2(option->value() == row.defaultValue, row.key);
            }
            // The light-theme option has no key of its own: the theme lives under "skin", as the
            // skin test shows.
            QVERIFY(optionOf(*model, "optionLightSkin")->key().isEmpty());
        }

        // Every key is honoured when an earlier run stored the other value.
        TestSupport::resetSettings();
        for (const OptionRow& row : kStoredOptions)
            settings().setValue(QString::fromLatin1(row.key), row.defaultValue ? "false" : "true");
        ModelHolder model = makeModel();
        for (const OptionRow& row : kStoredOptions) {
            // Start-minimized is forced off on this platform.
            const bool expected = QByteArray(row.key) == "startMinimized" ? false : !row.defaultValue;
            QVERIFY2(optionOf(*model, row.property)->value() == expected, row.key);
        }
        // Forcing it off is written back: the stored "true" now reads as false.
        QCOMPARE(settings().valueReadOnly("startMinimized", QVariant()).toBool(), false);
    }

    void changedOptionsKeepTheirStoredForm()
    {
        ModelHolder model = makeModel();
        for (const OptionRow& row : kStoredOptions) {
            if (QByteArray(row.key) == "LaunchAtStartup")
                continue; // goes through the autostart veto, tested below
            SettingOption* option = optionOf(*model, row.property);
            // Each option is flipped from its default and the store is read at once, so every
            // change must be written by setValue itself.
            option->setValue(!option->value());
            const QVariant stored = settings().valueReadOnly(QString::fromLatin1(row.key), QVariant());
            // Text rows must hold exactly "true" or "false" as a string, and the other rows a bool
            // of the same value.
            if (row.storedAsText)
                QVERIFY2(stored.type() == QVariant::String && stored.toString() == (option->value() ? "true" : "false"),
                         row.key);
            else
                QVERIFY2(stored.type() == QVariant::Bool && stored.toBool() == option->value(), row.key);
        }
    }

    void pageListsAndPlatformVisibility()
    {
        ModelHolder model = makeModel();
        const QStringList preferences = captionsOf(model->optionModelPreferences());
        // The whole preferences page is compared in order, including Light Theme, which has no
        // stored key.
        QCOMPARE(preferences,
                 QStringList({ "Minimize on close", "Start minimized", "Light Theme", "Auto-connect on Software launch",
                               "Launch on system start", "Auto-connect when choosing new location",
                               "Use blue/red icons in status menu bar" }));
        const QStringList advanced = captionsOf(model->optionModelAdvanced());
        // Only the count and the first and last captions are pinned, so an entry inserted in the
        // middle changes just this count.
        QCOMPARE(advanced.size(), 14);
        // The platform step runs after the texts were filled: the user sees its caption.
        QCOMPARE(advanced.first(), QStringLiteral("Firewall blocker (kill switch)"));
        QVERIFY(model->optionGatewayRemoval()->description().startsWith("Block all non-VPN traffic"));
        QCOMPARE(advanced.last(), QStringLiteral("Disable latency test"));
        // The link goes through the redirect service with the site's page in "to"; both come from
        // the deployment values.
        QVERIFY(model->optionWintun()->description().contains(
            "href=\"" + Deployment::value("web/redirect") + "?to=" + Deployment::value("web/site") + "/vpn-wintun\""));

        QStringList hidden;
        // Collects the keys of hidden options on both pages; sorting makes the comparison
        // independent of page and order.
        for (SettingOptionModel* list : { model->optionModelPreferences(), model->optionModelAdvanced() }) {
            for (const SettingOption::Ptr& option : list->list()) {
                if (!option->visible())
                    hidden << option->key();
            }
        }
        hidden.sort();
        QCOMPARE(hidden,
                 QStringList({ "LaunchAtStartup", "blockIPv6", "disableDNSOnPhysicalNIC", "forceReconnectOnSleepResume",
                               "startMinimized", "useOpenVPNInsteadOpenSSL", "wintun" }));
        QVERIFY(model->optionSavePassword()->visible());
        // Save-password is visible but is not on the preferences page: findIndex gives an invalid
        // index for its key.
        QVERIFY(model->optionModelPreferences()->findIndex("savePass") == QModelIndex());
    }

    void skinFollowsTheStoredSettingAndTheThemeOption()
    {
        // "3" is stored before the model exists; the model reads it as the light skin and rewrites
        // it as "2".
        settings().setValue("skin", "3");
        ModelHolder model = makeModel();
        QCOMPARE(model->skinType(), Constants::SkinType_standart_light);
        QVERIFY(model->optionLightSkin()->value());
        QCOMPARE(settings().valueReadOnly("skin", QVariant()).toString(), QStringLiteral("2"));

        QSignalSpy skins(model.get(), &Model::skinTypeChanged);
        // Turning the theme off emits skinTypeChanged once and stores "1" for the standard skin.
        model->optionLightSkin()->setValue(false);
        QCOMPARE(skins.count(), 1);
        QCOMPARE(model->skinType(), Constants::SkinType_standart);
        QCOMPARE(settings().valueReadOnly("skin", QVariant()).toString(), QStringLiteral("1"));

        // Already consistent: nothing stored, nothing emitted.
        settings().setValue("skin", "marker");
        model->setSkinType(Constants::SkinType_standart);
        QCOMPARE(skins.count(), 1);
        // The marker is still there, so setSkinType wrote nothing for an unchanged skin.
        QCOMPARE(settings().valueReadOnly("skin", QVariant()).toString(), QStringLiteral("marker"));

        // A real change writes again, replacing the marker, and turns the theme option back on.
        model->setSkinType(Constants::SkinType_standart_light);
        QCOMPARE(skins.count(), 2);
        QVERIFY(model->optionLightSkin()->value());
        QCOMPARE(settings().valueReadOnly("skin", QVariant()).toString(), QStringLiteral("2"));
    }

    void credentialsAtConstruction_data()
    {
        // Two runs: with savePass "true" the stored credentials come back trimmed, and with
        // "false" both come back empty.
        QTest::addColumn<QString>("savePass");
        QTest::addColumn<QString>("expectedUser");
        QTest::addColumn<QString>("expectedPassword");
        QTest::newRow("saved") << "true"
                               << "someone"
                               << "pa ss";
        QTest::newRow("not saved") << "false"
                                   << ""
                                   << "";
    }

    void credentialsAtConstruction()
    {
        QFETCH(QString, savePass);
        QFETCH(QString, expectedUser);
        QFETCH(QString, expectedPassword);
        settings().setValue("savePass", savePass);
        // Trimming removes the spaces and the tab around the name and the outer spaces of the
        // password; the inner space in "pa ss" stays.
        Settings::set_username("  someone \t");
        Settings::set_password(" pa ss ");
        ModelHolder model = makeModel();
        QCOMPARE(model->username(), expectedUser);
        QCOMPARE(model->userpassword(), expectedPassword);
        // Read through the meta-object property too, so the property's getter agrees with
        // userpassword().
        QCOMPARE(model->property("userpassword").toString(), expectedPassword);
    }

    void dnsAndLanInterlocks()
    {
        // Both DNS options are stored on at once, a conflict the model settles in favour of
        // DisableDNS.
        settings().setValue("disableDNSOnPhysicalNIC", "true");
        settings().setValue("dontDNS", true);
        ModelHolder model = makeModel();
        // updateDependedOptions is called by name, so it must stay invokable through the
        // meta-object; invokeMethod returns false if it is renamed.
        QVERIFY(QMetaObject::invokeMethod(model.get(), "updateDependedOptions"));
        QVERIFY(model->optionDisableDNS()->value());
        QVERIFY(!model->optionDoNotChangeDNS()->value());
        // The losing option is switched off in the store too, as a bool.
        QCOMPARE(settings().valueReadOnly("dontDNS", QVariant()), QVariant(false));
        QVERIFY(model->optionDisableDNS()->enabled());
        // While DisableDNS is on, it stays changeable and DoNotChangeDNS is disabled.
        QVERIFY(!model->optionDoNotChangeDNS()->enabled());

        // Turning DisableDNS off frees the other one again, through the option's own reaction.
        model->optionDisableDNS()->setValue(false);
        QVERIFY(model->optionDoNotChangeDNS()->enabled());
        model->optionDoNotChangeDNS()->setValue(true);
        // The lock works both ways: with DoNotChangeDNS on, DisableDNS is disabled.
        QVERIFY(!model->optionDisableDNS()->enabled());

        // The LAN option keeps its value but can only be changed with the kill switch on.
        model->optionDisableLANTraffic()->setValue(true);
        QVERIFY(QMetaObject::invokeMethod(model.get(), "updateDependedOptions"));
        QVERIFY(!model->optionDisableLANTraffic()->enabled());
        QVERIFY(model->optionDisableLANTraffic()->value());
        // Each kill-switch change updates the LAN option's enabled state at once, with no call to
        // updateDependedOptions.
        model->optionGatewayRemoval()->setValue(true);
        QVERIFY(model->optionDisableLANTraffic()->enabled());
        model->optionGatewayRemoval()->setValue(false);
        QVERIFY(!model->optionDisableLANTraffic()->enabled());
    }

    void optionReactions()
    {
        // Stored on before construction, so the Wintun option starts disabled.
        settings().setValue("useOpenVPNInsteadOpenSSL", true);
        ModelHolder model = makeModel();
        QVERIFY(!model->optionWintun()->enabled());
        // Turning the option off enables Wintun through the option's reaction.
        model->optionLibreSSL()->setValue(false);
        QVERIFY(model->optionWintun()->enabled());

        // The log's global detail flag follows the option; it is put back afterwards so later
        // tests start from the same flag.
        const bool detailedBefore = ALog::detailedDebug();
        model->optionDetailedDebug()->setValue(!model->optionDetailedDebug()->value());
        QCOMPARE(ALog::detailedDebug(), model->optionDetailedDebug()->value());
        QVERIFY(ALog::detailedDebug() != detailedBefore);
        ALog::setDetailedDebug(detailedBefore);

        QSignalSpy toasts(model.get(), &Model::qmlShowToast);
        // Changing software OpenGL shows exactly one toast, with the restart text and an empty
        // second argument.
        model->optionUseSoftwareOpenGL()->setValue(true);
        QCOMPARE(toasts.count(), 1);
        QCOMPARE(toasts.first().at(0).toString(),
                 QStringLiteral("The change will take effect after you restart the program."));
        QVERIFY(toasts.first().at(1).toString().isEmpty());
    }

    void dnsFilteringChoices()
    {
        ModelHolder model = makeModel();
        // Nothing is selected before the list is built.
        QVERIFY(!model->selectedDNSFiltering());
        // The build yields three choices and selects the first one, whose id is "0".
        model->dnsFilteringUpdate();
        QCOMPARE(model->dnsFilterings()->count(), 3);
        QCOMPARE(model->selectedDNSFiltering(), model->dnsFilterings()->elem(0));
        QCOMPARE(model->selectedDNSFiltering()->id(), QStringLiteral("0"));
        QCOMPARE(model->dnsFilterings()->elem(2)->dnsFiltering(), Constants::DNSFiltering_secureDNS_localStreaming);
        QCOMPARE(model->dnsFilterings()->elem(2)->caption(), QStringLiteral("SecureDNS + local streaming"));

        // A second build keeps the chosen object.
        const DNSFiltering::Ptr chosen = model->dnsFilterings()->elem(1);
        // After the second choice is picked, a rebuild creates new objects, yet the selection
        // still holds the picked object rather than the new element at index 1.
        model->setSelectedDNSFiltering(chosen);
        model->dnsFilteringUpdate();
        QCOMPARE(model->selectedDNSFiltering(), chosen);
        QVERIFY(model->dnsFilterings()->elem(1) != chosen);
    }

    void listPropertiesAreTheModelsOwnObjects()
    {
        ModelHolder model = makeModel();
        const char* names[] = {
            "locations",          "protocols",      "news",          "helpSections",  "regions",
            "validLocations",     "proxyLocations", "dnsFilterings", "favoriteModel", "optionModelPreferences",
            "optionModelAdvanced"
        };
        // Each list property's object is kept so that the checks after the rebuild can prove none
        // was replaced.
        QHash<QByteArray, QObject*> first;
        for (const char* name : names) {
            QObject* object = model->property(name).value<QObject*>();
            QVERIFY2(object, name);
            first.insert(name, object);
        }
        QCOMPARE(first.value("locations"), static_cast<QObject*>(model->locations()));
        // The full and valid location lists are separate objects, and the favourites filter the
        // full list.
        QVERIFY(first.value("locations") != first.value("validLocations"));
        QCOMPARE(static_cast<QSortFilterProxyModel*>(model->favoriteModel())->sourceModel(), model->locations());

        // dnsFilteringUpdate rebuilds contents only: every list property still returns the object
        // it returned before.
        model->dnsFilteringUpdate();
        for (const char* name : names)
            QVERIFY2(model->property(name).value<QObject*>() == first.value(name), name);
        QCOMPARE(model->property("connection").value<QObject*>(), static_cast<QObject*>(model->connection()));
        QCOMPARE(model->property("hideV2Ray").toBool(), false);
        // The reported version is the one the build defines.
        QCOMPARE(model->appVersion(), QStringLiteral(OSTREL_VERSION_STR));
    }

    void protocolCatalogue()
    {
        // Choices an older version kept at the top level move into the group.
        settings().setValue("Protocol", Protocol::nameById(Constants::ProtocolType_OPENVPN256));
        // The location is also stored at the top level, where an older version kept it.
        settings().setValue("Location", "de");
        ModelHolder model = makeModel();

        QList<Constants::ProtocolType> types;
        QList<int> portCounts;
        for (const Protocol::Ptr& protocol : model->protocols()->list()) {
            types << protocol->id();
            portCounts << protocol->ports()->count();
            // Every protocol belongs to the first setting group.
            QCOMPARE(protocol->protocolSettingGroup(), model->protocolSettingGroups().first());
            // UDP ports come first.
            bool seenTcp = false;
            for (const Port::Ptr& port : protocol->ports()->list()) {
                // Once a TCP port has been seen, any later UDP port fails the check, which names
                // its id.
                seenTcp = seenTcp || port->protocol() == Constants::Protocol_TCP;
                QVERIFY2(!(seenTcp && port->protocol() == Constants::Protocol_UDP), qPrintable(port->id()));
            }
        }
        QCOMPARE(types,
                 QList<Constants::ProtocolType>(
                     { Constants::ProtocolType_OPENVPN_ECC, Constants::ProtocolType_OPENVPN256,
                       Constants::ProtocolType_OPENVPN128, Constants::ProtocolType_OPENVPN_XOR }));
        // Port counts per protocol, in the protocol order above.
        QCOMPARE(portCounts, QList<int>({ 8, 7, 8, 9 }));

        const Protocol::Ptr p128 = model->protocols()->find(Constants::ProtocolType_OPENVPN128);
        const Port::Ptr udp88 = p128->ports()->find("UDP-88");
        const Port::Ptr tcp88 = p128->ports()->find("TCP-88");
        QVERIFY(udp88 && tcp88 && udp88 != tcp88);
        // The same port number over UDP and over TCP gives two separate port objects.
        QCOMPARE(udp88->getPortNum(), tcp88->getPortNum());

        QCOMPARE(model->protocolSettingGroups().size(), 2);
        QCOMPARE(model->protocolSettingGroups().at(0)->name(), QStringLiteral("openvpn"));
        QCOMPARE(model->protocolSettingGroups().at(1)->name(), QStringLiteral("not_openvpn"));
        // The old top-level location becomes the openvpn group's default, and the top-level key is
        // removed.
        QCOMPARE(model->protocolSettingGroups().at(0)->defaultLocation(), QStringLiteral("de"));
        QVERIFY(!settings().valueInited("Location"));
    }

    void placeholderNewsAndHelp()
    {
        ModelHolder model = makeModel();
        QStringList ids;
        for (const News::Ptr& news : model->news()->list())
            ids << news->id();
        // Six placeholder news items, with ids "1" to "6" in that order.
        QCOMPARE(ids, QStringList({ "1", "2", "3", "4", "5", "6" }));
        // Item 4's text is "Text 4 " repeated eleven times.
        QCOMPARE(model->news()->find("4")->text(), QStringLiteral("Text 4 ").repeated(11));
        QCOMPARE(model->news()->find("6")->date().date(), QDate(2016, 10, 10));
        QCOMPARE(model->news()->find("1")->url(), Deployment::value("web/site") + "/features");

        QStringList sections;
        QList<int> itemCounts;
        for (const HelpSection::Ptr& section : model->helpSections()->list()) {
            sections << section->name();
            itemCounts << section->items()->count();
            for (const HelpItem::Ptr& item : section->items()->list())
                QCOMPARE(item->moreText(), QStringLiteral("More >>"));
        }
        QCOMPARE(sections,
                 QStringList({ "Essential", "Tutorials, Troubleshooting", "Stay up to date", "Get in touch" }));
        // Item counts per section, in section order.
        QCOMPARE(itemCounts, QList<int>({ 6, 3, 2, 2 }));
        QVERIFY(model->helpSections()->find("Get in touch")->comment().startsWith("Important: "));
        const HelpItem::Ptr ticketing = model->helpSections()->find("Get in touch")->items()->find("Ticketing");
        // The target travels whole in "to": its own "&deptid=1" is no
        // parameter of the redirect service.
        const QUrl ticketingUrl(ticketing->url());
        // Without its query, the ticketing URL is the redirect service itself.
        QCOMPARE(ticketingUrl.adjusted(QUrl::RemoveQuery).toString(), Deployment::value("web/redirect"));
        const QUrlQuery query(ticketingUrl);
        QCOMPARE(query.queryItems(QUrl::FullyDecoded),
                 (QList<QPair<QString, QString>> {
                     { "to", Deployment::value("web/site") + "/submitticket.php?step=2&deptid=1" } }));
    }

    void autostartLink()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QByteArray savedHome = qgetenv("HOME");
        qputenv("HOME", home.path().toLocal8Bit());
        // HOME points to a temporary directory for this test, and the guard restores it even when
        // a check fails and the test returns early.
        auto restoreHome = qScopeGuard([&] { qputenv("HOME", savedHome); });

        ModelHolder model = makeModel();
        SettingOption* launch = model->optionLaunchOnSystemStart();
        const QString link = home.path() + "/.config/autostart/ostrel.desktop";
        // The link path follows HOME.
        QCOMPARE(Model::autostartLinkPath(), link);

        launch->setValue(true);
        QVERIFY(launch->value());
        // Turning the option on creates a symbolic link to autostartLinkTarget().
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(QFileInfo(link).symLinkTarget(), Model::autostartLinkTarget());

        // The target does not exist beside a test binary: the dangling link is still removed.
        launch->setValue(false);
        QVERIFY(!QFileInfo(link).isSymLink());
        // Turning it off is stored as the text "false".
        QCOMPARE(settings().valueReadOnly("LaunchAtStartup", QVariant()).toString(), QStringLiteral("false"));

        // A directory that cannot be made does not refuse the choice.
        QDir(home.path()).removeRecursively();
        QVERIFY(QDir().mkpath(home.path()));
        // A plain file named .config stops the autostart directory from being made, so no link can
        // be created.
        QFile blocker(home.path() + "/.config");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        launch->setValue(true);
        // The option still turns on, although no link was made.
        QVERIFY(launch->value());
        QVERIFY(!QFileInfo::exists(home.path() + "/.config/autostart"));
    }

    // A link that cannot be removed vetoes turning the option off. Root may
    // remove any link, so as root the case runs again as an unprivileged user.
    void autostartVetoKeepsTheOptionOn()
    {
        // As root, this one test runs again in a child as nobody/nogroup, with HOME and the XDG
        // directories inside a temporary directory; it passes only if the child's run passed and
        // skipped nothing.
        if (TestSupport::isRoot()) {
            QTemporaryDir dir;
            QVERIFY(dir.isValid());
            // 0x7777 sets every Qt permission flag, giving read, write and execute to owner, user,
            // group and others, so the unprivileged child can use the directory.
            QVERIFY(QFile::setPermissions(dir.path(), QFile::Permissions(0x7777)));
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("HOME", dir.path());
            env.insert("XDG_DATA_HOME", dir.path() + "/data");
            env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
            env.insert("XDG_RUNTIME_DIR", dir.path() + "/run");
            QProcess child;
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.setWorkingDirectory(dir.path());
            // setpriv switches to nobody and nogroup with no supplementary groups, then runs this
            // test binary with only this test's name.
            child.start("setpriv",
                        { "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                          QCoreApplication::applicationFilePath(), "autostartVetoKeepsTheOptionOn" });
            QVERIFY2(child.waitForFinished(60000), "the unprivileged run did not end");
            const QString output = QString::fromLocal8Bit(child.readAll());
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
            // The child must report this test as passed; a SKIP would mean it never reached the
            // veto.
            QVERIFY2(output.contains("PASS   : TestModel::autostartVetoKeepsTheOptionOn()"), qPrintable(output));
            QVERIFY2(!output.contains("SKIP"), qPrintable(output));
            return;
        }
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QByteArray savedHome = qgetenv("HOME");
        qputenv("HOME", home.path().toLocal8Bit());
        auto restoreHome = qScopeGuard([&] { qputenv("HOME", savedHome); });

        ModelHolder model = makeModel();
        SettingOption* launch = model->optionLaunchOnSystemStart();
        const QString link = Model::autostartLinkPath();
        launch->setValue(true);
        QVERIFY(QFileInfo(link).isSymLink());
        const QString dir = QFileInfo(link).absolutePath();
        // The link's directory loses its write bit, so the link inside it cannot be removed.
        QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner));
        launch->setValue(false); // vetoed: the link cannot be removed
        // Write permission comes back right after the attempt, so the last step can remove the
        // link and the temporary directory can be deleted.
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(QFileInfo(link).isSymLink());
        QVERIFY(launch->value());
        // The veto also leaves "true" in the store.
        QCOMPARE(settings().valueReadOnly("LaunchAtStartup", QVariant()).toString(), QStringLiteral("true"));
        // With write permission restored, turning the option off succeeds and removes the link.
        launch->setValue(false);
        QVERIFY(!launch->value());
        QVERIFY(!QFileInfo(link).isSymLink());
    }

    void updateNoticeLinksTheChangelog()
    {
        ModelHolder model = makeModel();
        QString title;
        QString text;
        QTimer closer;
        // Closes the notice as soon as it is up; it runs no loop of its own.
        connect(&closer, &QTimer::timeout, this, [&] {
            // Polls every 10 ms for the active modal box, capturing its title and text before it
            // closes the box.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                title = box->windowTitle();
                text = box->text();
                box->done(QMessageBox::Close);
            }
        });
        closer.start(10);
        // The box is shown from inside this call, so the timer fires from within the box's exec.
        model->updateAvailableClicked();
        // Waits up to 10 s for the title to be captured.
        QTRY_COMPARE_WITH_TIMEOUT(title, QStringLiteral("VPN app update"), 10000);
        QCOMPARE(text,
                 "A new version is available. <a href=\"" + Deployment::value("web/redirect")
                     + "?to=" + Deployment::value("web/site")
                     + "/software-changelog\">See changelog</a><br> Download and install it from our website.");

        QSignalSpy versions(model.get(), &Model::appNewVersionChanged);
        model->setAppNewVersion("2.2.0");
        // Setting the same version twice emits appNewVersionChanged only once.
        model->setAppNewVersion("2.2.0");
        QCOMPARE(versions.count(), 1);
        QCOMPARE(model->property("appNewVersion").toString(), QStringLiteral("2.2.0"));
    }

    void workerThreadLifetime()
    {
        ModelHolder model = makeModel();
        ConnectionThread* worker = model->connectionThread();
        // Building the model starts the worker thread; a fresh model reports Disconnected.
        QVERIFY(worker && worker->isRunning());
        QVERIFY(model->connection());
        QCOMPARE(model->connectionState(), Constants::ConnectState_Disconnected);
        model->stop();
        // stop() waits for the thread to finish and drops the connection object.
        QVERIFY(worker->isFinished());
        QVERIFY(!model->connection());
        model->stop(); // a second stop finds nothing to do

        // Destroyed without stop(): the destructor ends the worker itself.
        Model* unstopped = new Model(nullptr);
        QVERIFY(unstopped->connectionThread()->isRunning());
        delete unstopped;
    }

    void aConnectPressedWhileTheWorkerStartsShowsConnectingAndASecondPressCancelsIt()
    {
        initResources();
        LogCapture log;
        // Not started: the worker is still held in its start-up.
        ModelHolder model = makeModel();
        // A user, a password and a local location, protocol and port, so the press has what a
        // connect needs.
        model->setUsername("user");
        model->setUserpassword("password");
        Location::Ptr here(new Location("here"));
        here->setCode("here");
        here->setHost("127.0.0.1");
        model->setSelectedLocation(here);
        model->setSelectedProtocol(Protocol::Ptr(new Protocol(Constants::ProtocolType_OPENVPN256)));
        model->setSelectedPort(Port::Ptr(new Port("UDP-1194")));
        QSignalSpy engineStates(model.get(), &Model::connectionStateChanged);

        // The first press only asks the worker for a connect: the engine is still Disconnected
        // while the window already shows Connecting.
        model->vpnConnectDisconnect();
        QCOMPARE(model->connectionThread()->askedState(), Constants::RequestedAction_Connect);
        QCOMPARE(model->connection()->connectState(), Constants::ConnectState_Disconnected);
        QCOMPARE(model->visualConnectionState(), Constants::ConnectState_Connecting);

        // What the window shows is a connect: the second press cancels it,
        // and the window goes back once the worker has dropped it.
        model->vpnConnectDisconnect();
        QTRY_COMPARE_WITH_TIMEOUT(model->visualConnectionState(), Constants::ConnectState_Disconnected, 10000);
        QVERIFY(log.contains("connect cancelled before it began"));
        QCOMPARE(model->connectionThread()->askedState(), Constants::RequestedAction_None);
        // The engine's state never changed, so connectionStateChanged was never emitted.
        QCOMPARE(engineStates.count(), 0);
    }
};

// Entry point for TestModel; the moc output for this file's Q_OBJECT class is included below.
OSTREL_TEST_MAIN(TestModel)
#include "tst_model.moc"

/*
 * Tests that drive the model's choice methods and check how protocol, location, region, port,
 * proxy and DNS filtering follow one another. Each test starts from settings cleared by init,
 * builds a model with makeModel and feeds it server lists, mostly with apply and once through the
 * real list service. It then makes choices and compares the selected objects. Settings written
 * before makeModel stand for what an earlier run saved; keys under group_settings_openvpn and
 * group_settings_not_openvpn hold each protocol group's own location, port, DNS filtering and kill
 * switch.
 */
#include "testsupport.h"

#include "httpfixture.h"
#include "serverlists.h"
#include "settings.h"

using namespace ServerLists;

// Choosing protocol, port, location, region, proxy and DNS filtering, and how
// every list change and choice is reconciled with the others.
class TestModelSelection : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test, so saved group values from one test never reach the next. With
    // connect-on-choose off, a choice does not ask for the Connect page;
    // deferredSelectionAndRegionFilter turns it back on to count that signal.
    void init()
    {
        TestSupport::resetSettings();
        settings().setValue("ConnectWhenChoosingNewLocation", false);
        settings().setValue("disableLatencyTest", true);
    }

    void firstListThroughTheListServiceFillsEveryChoice()
    {
        // What an earlier connection over OpenVPN 128-bit left behind.
        settings().setValue("Protocol", "OpenVPN 128-bit");
        // Read back once the lists arrive: location gb, port TCP-80 and filtering 2 must be
        // restored for the OpenVPN group.
        settings().setValue("group_settings_openvpn/location", "gb");
        settings().setValue("group_settings_openvpn/port", "TCP-80");
        settings().setValue("group_settings_openvpn/dnsFiltering", "2");

        // A local HTTP fixture serving both lists; the list service is pointed at its URLs through
        // restart below.
        HttpFixture::Server server;
        QVERIFY(server.start());
        server.setRoute("/api/locations-desktop.json", HttpFixture::Route::ok(regular()));
        server.setRoute("/api/ike-winmac.json", HttpFixture::Route::ok(ike()));

        ModelHolder model = makeModel();
        QSignalSpy rawLocation(model.get(), &Model::selectedLocationRawChanged);
        // Connects the model to the list service's results. It has to come before restart, or the
        // first result would arrive with nothing listening.
        QVERIFY(QMetaObject::invokeMethod(model.get(), "setupGetLocationsHandlers"));
        getLocations().restart({ server.url("/api/locations-desktop.json") }, { server.url("/api/ike-winmac.json") });
        // The lists arrive asynchronously, so this polls for up to 20 s.
        QTRY_VERIFY_WITH_TIMEOUT(model->locationsReceived(), 20000);

        QCOMPARE(model->locations()->count(), 8);
        QCOMPARE(model->selectedProtocol()->name(), QStringLiteral("OpenVPN 128-bit"));
        QCOMPARE(model->selectedLocation()->code(), QStringLiteral("gb"));
        // One change only: the saved gb is chosen directly, not a default first and then gb.
        QCOMPARE(rawLocation.count(), 1);
        QCOMPARE(model->selectedPort()->id(), QStringLiteral("TCP-80"));
        QCOMPARE(model->selectedDNSFiltering()->id(), QStringLiteral("2"));
        // No proxy was saved, so the choice is the entry with id "1", the same entry an unknown
        // proxy id falls back to in aProxyLeavesOnlyTcpPorts.
        QCOMPARE(model->selectedProxyLocation()->id(), QStringLiteral("1"));
        // The region follows the location; the selector shows that region's
        // locations of the protocol's type, never the IKE ones.
        QCOMPARE(model->selectedRegion()->id(), QStringLiteral("Europe"));
        // The index is the position of the selected region object in the model's own list, so the
        // selector and the selection point at the same object.
        QCOMPARE(model->getSelectedRegionIndex(), model->regions()->list().indexOf(model->selectedRegion()));
        // Europe's locations without the IKE ones: de, gb and nl3, sorted by code.
        QCOMPARE(codes(model->validLocations()), QStringList({ "de", "gb", "nl3" }));
        // Once both lists are in, each protocol has locations of its type.
        for (const Protocol::Ptr& protocol : model->protocols()->list())
            QVERIFY(protocol->haveLocations());
    }

    void laterListsKeepValidChoicesAndFollowReplacedObjects()
    {
        ModelHolder model = makeModel();
        apply(*model);
        // With nothing saved, applying the lists picks ECC and nl3 by default.
        QCOMPARE(model->selectedProtocol()->id(), Constants::ProtocolType_OPENVPN_ECC);
        QCOMPARE(model->selectedLocation()->code(), QStringLiteral("nl3"));
        model->userSelectDNSFilteringById("1");
        model->userSelectLocationById("jp");
        QCOMPARE(model->selectedRegion()->id(), QStringLiteral("Asia"));

        // Same group: location and DNS filtering stay, the port is re-checked
        // against the new protocol's own ports.
        model->userSelectProtocolById(Constants::ProtocolType_OPENVPN256);
        // OpenVPN 256-bit is in the same group, so the group's location and filtering carry over.
        QCOMPARE(model->selectedLocation()->code(), QStringLiteral("jp"));
        QCOMPARE(model->selectedDNSFiltering()->id(), QStringLiteral("1"));
        QVERIFY(model->selectedProtocol()->ports()->list().contains(model->selectedPort()));

        // A fresh list without "jp" and with a new Asian location.
        LogCapture log;
        // Drops jp and adds kr in Asia; the lost choice falls back to the default nl3. The
        // contains checks compare object pointers, so the selection must be an object from the new
        // list, not a stale copy.
        apply(*model, regular({ "jp" }, R"({"l": "Seoul", "h": "127.0.0.1", "c": "Korea", "n": "kr", "z": "Asia"})"));
        QVERIFY(log.contains("location lost"));
        QCOMPARE(model->selectedLocation()->code(), QStringLiteral("nl3"));
        QVERIFY(model->locations()->list().contains(model->selectedLocation()));
        QVERIFY(model->regions()->list().contains(model->selectedRegion()));

        // The new location belongs to the model's own region object.
        model->selectRegionById("Asia");
        // kr shows up under Asia only because it joined the existing region object, not a new one.
        QCOMPARE(codes(model->validLocations()), QStringList({ "jpx", "kr" }));
    }

    void protocolGroupsAndLocationTypes()
    {
        // Saved for the second group; these apply only once a protocol of that group is chosen.
        settings().setValue("group_settings_not_openvpn/location", "ike-us");
        settings().setValue("group_settings_not_openvpn/killswitch", true);
        ModelHolder model = makeModel();
        Protocol::Ptr ikev2(new Protocol(Constants::ProtocolType_IKEv2));
        ikev2->setLocationType(Constants::LocationType_Ike);
        // at(1) is the group whose values are saved under group_settings_not_openvpn, as the
        // checks after switching to IKEv2 show.
        ikev2->setProtocolSettingGroup(model->protocolSettingGroups().at(1));
        ikev2->ports()->setList({ Port::Ptr(new Port("UDP-4500")) });
        model->protocols()->addList({ ikev2 });
        // Lists are applied after IKEv2 is added, so it gets its IKE locations.
        apply(*model);
        // Gateway removal is the kill switch; the OpenVPN group has none saved.
        QVERIFY(!model->optionGatewayRemoval()->value());

        // An IKE location does not serve an OpenVPN protocol.
        model->userSelectLocationById("ike-de");
        // The choice is refused and nl3 stays selected.
        QCOMPARE(model->selectedLocation()->code(), QStringLiteral("nl3"));

        // Another group brings its own location and kill-switch value.
        model->userSelectProtocolById(Constants::ProtocolType_IKEv2);
        QCOMPARE(model->selectedLocation()->code(), QStringLiteral("ike-us"));
        QVERIFY(model->optionGatewayRemoval()->value());
        QCOMPARE(codes(model->validLocations()), QStringList({ "ike-us" }));
        // The only port IKEv2 was given.
        QCOMPARE(model->selectedPort()->id(), QStringLiteral("UDP-4500"));

        model->userSelectProtocolById(Constants::ProtocolType_OPENVPN_ECC);
        QCOMPARE(model->selectedLocation()->code(), QStringLiteral("nl3"));
        QVERIFY(!model->optionGatewayRemoval()->value());
        // Back in the OpenVPN group, its location returns and it is a common, non-IKE one.
        QCOMPARE(model->selectedLocation()->locationType(), Constants::LocationType_Common);
    }

    void choicesSurviveARoundTripThroughOtherProtocols()
    {
        // An earlier connect left the group's values behind: no filtering,
        // no kill switch, no proxy, another location and port.
        settings().setValue("group_settings_openvpn/location", "de");
        settings().setValue("group_settings_openvpn/dnsFiltering", "0");
        settings().setValue("group_settings_openvpn/port", "UDP-18000");
        ModelHolder model = makeModel();
        Protocol::Ptr ikev2(new Protocol(Constants::ProtocolType_IKEv2));
        ikev2->setLocationType(Constants::LocationType_Ike);
        ikev2->setProtocolSettingGroup(model->protocolSettingGroups().at(1));
        ikev2->ports()->setList({ Port::Ptr(new Port("UDP-4500")) });
        model->protocols()->addList({ ikev2 });
        // Adds a proxy so it can be chosen by id below.
        model->proxyLocations()->addList(
            { ProxyLocation::Ptr(new ProxyLocation("nlproxy", "NL", "v2.example.net", "443", "u", "0", "/p")) });
        apply(*model);
        // Switching first makes the choices below belong to the OpenVPN group, replacing the saved
        // de, 0 and UDP-18000.
        model->userSelectProtocolById(Constants::ProtocolType_OPENVPN256);

        // The user's choices, made without connecting.
        model->userSelectLocationById("jp");
        model->userSelectDNSFilteringById("1");
        model->optionGatewayRemoval()->setValue(true);
        model->userSelectProxyLocationById("nlproxy");
        model->selectPortById("TCP-18333");
        // Gathers all six choices as strings, so one comparison covers a whole round trip.
        auto choices = [&model] {
            return QStringList { model->selectedProtocol()->name(),
                                 model->selectedLocation()->code(),
                                 model->selectedDNSFiltering()->id(),
                                 model->selectedProxyLocation()->id(),
                                 model->selectedPort()->id(),
                                 model->optionGatewayRemoval()->value() ? "kill switch" : "no kill switch" };
        };
        const QStringList chosen = choices();
        QCOMPARE(chosen, QStringList({ "OpenVPN 256-bit", "jp", "1", "nlproxy", "TCP-18333", "kill switch" }));

        // Within the group (XOR) and through the other group (IKEv2) and back.
        for (const Constants::ProtocolType other :
             { Constants::ProtocolType_OPENVPN_XOR, Constants::ProtocolType_IKEv2 }) {
            // XOR stays inside the group, IKEv2 leaves it; after each, returning to 256-bit must
            // restore all six values.
            model->userSelectProtocolById(other);
            QCOMPARE(model->selectedProtocol()->id(), other);
            model->userSelectProtocolById(Constants::ProtocolType_OPENVPN256);
            QCOMPARE(choices(), chosen);
        }
    }

    void favouriteAndXorOnlyLocationsChooseTheirProtocol()
    {
        // The group port that replaces an unusable favourite port further down.
        settings().setValue("group_settings_openvpn/port", "TCP-1995");
        ModelHolder model = makeModel();
        apply(*model);
        QCOMPARE(model->selectedProtocol()->id(), Constants::ProtocolType_OPENVPN_ECC);

        const Location::Ptr us = model->locations()->find("us");
        us->setFavorite(true);
        us->setFavoriteProtocolType(Constants::ProtocolType_OPENVPN128);
        us->setFavoritePortId("UDP-53");
        // Choosing a favourite switches to its saved protocol and port: OpenVPN 128-bit on UDP-53.
        model->userSelectLocationById("us");
        QCOMPARE(model->selectedProtocol()->id(), Constants::ProtocolType_OPENVPN128);
        QCOMPARE(model->selectedPort()->id(), QStringLiteral("UDP-53"));

        // A port the protocol lacks: the group's port instead.
        const Location::Ptr gb = model->locations()->find("gb");
        gb->setFavorite(true);
        gb->setFavoriteProtocolType(Constants::ProtocolType_OPENVPN_ECC);
        gb->setFavoritePortId("UDP-53");
        model->userSelectLocationById("gb");
        QCOMPARE(model->selectedProtocol()->id(), Constants::ProtocolType_OPENVPN_ECC);
        // ECC lacks UDP-53, so the group's TCP-1995 is used instead.
        QCOMPARE(model->selectedPort()->id(), QStringLiteral("TCP-1995"));

        model->userSelectProtocolById(Constants::ProtocolType_OPENVPN256);
        // jpx is served only by XOR, so choosing it switches the protocol from 256-bit to XOR.
        model->userSelectLocationById("jpx");
        QCOMPARE(model->selectedProtocol()->id(), Constants::ProtocolType_OPENVPN_XOR);
        QCOMPARE(model->selectedLocation()->code(), QStringLiteral("jpx"));
    }

    void aProxyLeavesOnlyTcpPorts()
    {
        settings().setValue("group_settings_openvpn/port", "TCP-1995");
        ModelHolder model = makeModel();
        apply(*model);
        model->selectPortById("UDP-1993");
        QCOMPARE(model->selectedPort()->id(), QStringLiteral("UDP-1993"));
        model->selectPortById("TCP-80");
        // TCP-80 is not one of this protocol's ports, so the call changes nothing.
        QCOMPARE(model->selectedPort()->id(), QStringLiteral("UDP-1993"));

        model->userSelectProxyLocationById("nowhere");
        // An unknown id falls back to proxy "1" and leaves the UDP port in place.
        QCOMPARE(model->selectedProxyLocation()->id(), QStringLiteral("1"));
        QCOMPARE(model->selectedPort()->id(), QStringLiteral("UDP-1993"));

        model->userSelectProxyLocationById("2");
        QCOMPARE(model->selectedProxyLocation()->id(), QStringLiteral("2"));
        QVERIFY(model->v2RayProxyEnabled());
        // Proxy "2" turns on V2Ray, and the UDP port gives way to the group's TCP port.
        QCOMPARE(model->selectedPort()->id(), QStringLiteral("TCP-1995"));

        // A favourite marked with a UDP port: behind the proxy that port gives
        // way too, and no later step brings it back.
        const Location::Ptr us = model->locations()->find("us");
        us->setFavorite(true);
        us->setFavoriteProtocolType(Constants::ProtocolType_OPENVPN_ECC);
        us->setFavoritePortId("UDP-1993");
        model->userSelectLocationById("us");
        QCOMPARE(model->selectedLocation(), us);
        QCOMPARE(model->selectedPort()->id(), QStringLiteral("TCP-1995"));
    }

    void deferredSelectionAndRegionFilter()
    {
        // On for this test only, so goConnectPage can be counted.
        settings().setValue("ConnectWhenChoosingNewLocation", true);
        ModelHolder model = makeModel();
        apply(*model);
        QSignalSpy goConnect(model.get(), &Model::goConnectPage);

        // The true argument defers the choice: the old values stay until the event loop runs,
        // which the QTRY checks below wait for.
        model->userSelectLocationById("us", true);
        model->userSelectDNSFilteringById("2", true);
        QCOMPARE(model->selectedLocation()->code(), QStringLiteral("nl3"));
        QCOMPARE(model->selectedDNSFiltering()->id(), QStringLiteral("0"));
        QTRY_COMPARE(model->selectedLocation()->code(), QStringLiteral("us"));
        QTRY_COMPARE(model->selectedDNSFiltering()->id(), QStringLiteral("2"));
        // The two deferred choices ask for the Connect page once; choosing the already selected us
        // again asks for nothing.
        QCOMPARE(goConnect.count(), 1);
        model->userSelectLocationById("us");
        QCOMPARE(goConnect.count(), 1);

        // An unknown region shows every location of the protocol's type.
        model->selectRegionById("nowhere");
        // No region object matches, so the selection is null and the index is -1.
        QVERIFY(!model->selectedRegion());
        QCOMPARE(model->getSelectedRegionIndex(), -1);
        QCOMPARE(codes(model->validLocations()), QStringList({ "de", "gb", "jp", "jpx", "nl3", "us" }));
        model->selectRegionById("Asia");
        QCOMPARE(codes(model->validLocations()), QStringList({ "jp", "jpx" }));
    }

    void emptyListsAndEmptyCatalogueLeaveChoicesEmpty()
    {
        LogCapture log;
        ModelHolder model = makeModel();
        // Empty location lists and an empty catalogue: a protocol is still chosen, but no location
        // or region, and the failed region choice is logged.
        apply(*model, "[]", "{}");
        QVERIFY(model->selectedProtocol());
        QVERIFY(!model->selectedLocation());
        QVERIFY(!model->selectedRegion());
        QVERIFY(log.contains("can't select region"));
        for (const Protocol::Ptr& protocol : model->protocols()->list())
            QVERIFY(!protocol->haveLocations());

        // With no protocols left at all, reconfiguring must only log the failure; the catch-all
        // exception line must not appear.
        model->setSelectedProtocol(Protocol::Ptr());
        model->protocols()->setList({});
        model->configureConnectionSettings(connectionsListUpdated);
        QVERIFY(!model->selectedProtocol());
        QVERIFY(log.contains("can't select protocol"));
        QVERIFY(!log.contains("EXCEPTION in CATCHALL"));
    }
};

// No TestMain flags, unlike the two suites that bind the deployment's fixed ports.
OSTREL_TEST_MAIN(TestModelSelection)
#include "tst_modelselection.moc"

// The model's configuration writers, the worker's request handling, the
// V2Ray list and client download, and the connect preconditions. This test
// lives in a directory of its own: no OpenVPN or scripts beside it (a
// connect fails at once and touches nothing), and the "v2ray" it downloads
// is its own. The V2Ray list and archive come from a loopback server on the
// deployment's port, inside a network namespace of the test's own as root.
#include "testsupport.h"

#include "checknewversion.h"
#include "deployment.h"
#include "httpfixture.h"
#include "model/model.h"
#include "resources.h"
#include "settings.h"
#include "singlestartman.h"
#include "systemhelper.h"
#include "ziphelpers.h"

#include <QAbstractButton>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>

#include <functional>
#include <memory>

namespace {

// Joins the helper's configs directory with a file name; every output file checked here
// (config.ovpn, proxy.json) is seeded and read back through this path, so the checks depend on the
// model writing into the same directory.
QString configPath(const QString& name)
{
    return SystemHelper::instance().configsFilesDirPath() + QLatin1Char('/') + name;
}

using TestSupport::readBytes;
using TestSupport::writeBytes;

// Builds a proxy entry with a fixed caption and host; the defaults give an entry the writers
// accept. Callers override single fields to make an unusable one, e.g. proxy("nlproxy", "443",
// "x") gives a non-numeric alterid, which the V2Ray writer refuses.
ProxyLocation::Ptr proxy(const QString& id, const QString& port = "443", const QString& alterid = "0",
                         const QString& userid = "0b5c7c2e-2c55-4f6b-9a0e-3b1f6f3a9d11", const QString& path = "/ray")
{
    return ProxyLocation::Ptr(new ProxyLocation(id, "caption", "v2.example.net", port, userid, alterid, path));
}

} // namespace

// One Model is shared by every test function, so the selections, credentials and V2Ray
// availability set by one function carry into the next unless that function resets them, as
// several do at their end.
class TestConnectUnits : public QObject
{
    Q_OBJECT
    std::unique_ptr<Model> m_model;
    // Fires every 50 ms and closes whatever modal widget is active, so a message box raised by the
    // model never blocks a test. The start-up check stops it to answer boxes itself and restarts
    // it on exit.
    QTimer m_boxCloser;

private slots:
    // Settings are reset before the model is built, so the model reads defaults rather than
    // whatever a previous run left.
    void initTestCase()
    {
        initResources();
        TestSupport::resetSettings();
        // Built without a parent; the unique_ptr alone owns it and destroys it in cleanupTestCase.
        m_model.reset(new Model(nullptr));
        // No box may hold a test: every modal one is closed at once.
        connect(&m_boxCloser, &QTimer::timeout, [] {
            if (QWidget* box = QApplication::activeModalWidget())
                box->close();
        });
        m_boxCloser.start(50);
    }

    // The model is stopped first, while it still exists, and only then released, which destroys
    // it.
    void cleanupTestCase()
    {
        m_model->stop();
        m_model.reset();
    }

    // Compares the generated file byte for byte: the header lines the model writes, each ending in
    // CR LF, followed by the template resource for the bits and protocol family.
    void ovpnFileLines()
    {
        auto written = [this](int bits, const QString& protocol, const QString& route, const QString& socksIp,
                              const QStringList& dns, const QString& proxyRoute, bool lowerMtu) {
            m_model->makeOVPNFile(bits, protocol, "1194", "10.0.0.1", true, route, lowerMtu, socksIp, "10801", dns,
                                  proxyRoute);
            return readBytes(configPath("config.ovpn"));
        };
        // The template follows the last CR LF directly, byte for byte.
        auto withTemplate = [](const QByteArray& generated, const QString& name) {
            return generated + readBytes(":/ovpnconfs/" + name);
        };
        // The header a file gets when no DNS lines, route, SOCKS proxy or proxy route are given.
        const QByteArray plain = "remote 10.0.0.1\r\nrport 1194\r\npersist-remote-ip\r\n";
        QCOMPARE(written(256, "UDP", "", "", {}, "", false), withTemplate(plain, "udp-256.ovpn"));
        // With 257 and 258 the expected bytes use UDP templates and hold no proto line, even with
        // "tcp" passed, so for these families the protocol argument does not pick the template.
        QCOMPARE(written(257, "tcp", "", "", {}, "", false), withTemplate(plain, "ecc-udp-128.ovpn"));
        QCOMPARE(written(258, "UDP", "", "", {}, "", false), withTemplate(plain, "xor-udp-128.ovpn"));
        // Every option at once. The expected order is: DNS lines as given, proto tcp-client,
        // remote, rport, persist-remote-ip, a host route to the remote through the given gateway,
        // mssfix 1245 because lowerMtu is set, socks-proxy with the given address and port, and a
        // host route to the proxy's address through net_gateway.
        QCOMPARE(
            written(128, "TCP", "192.168.1.1", "127.0.0.1",
                    { "pull-filter ignore \"dhcp-option DNS\"", "dhcp-option DNS 10.255.0.1" }, "203.0.113.5", true),
            withTemplate("pull-filter ignore \"dhcp-option DNS\"\r\ndhcp-option DNS 10.255.0.1\r\nproto tcp-client\r\n"
                         "remote 10.0.0.1\r\nrport 1194\r\npersist-remote-ip\r\n"
                         "route 10.0.0.1 255.255.255.255 192.168.1.1\r\nmssfix 1245\r\nsocks-proxy 127.0.0.1 10801\r\n"
                         "route 203.0.113.5 255.255.255.255 net_gateway default\r\n",
                         "tcp-128.ovpn"));

        // No template for the family, or a value that would end its line: the
        // earlier file stays.
        const QList<std::function<void()>> refused = {
            [this] { m_model->makeOVPNFile(512, "UDP", "1194", "10.0.0.1", true, "", false, "", "", {}, ""); },
            [this] {
                // A newline in the remote would start a new OpenVPN directive, so this write must
                // be refused.
                m_model->makeOVPNFile(256, "UDP", "1194", "10.0.0.1\nup /bin/sh", true, "", false, "", "", {}, "");
            },
            [this] {
                m_model->makeOVPNFile(256, "UDP", "1194\r\nscript-security 3", "10.0.0.1", true, "", false, "", "", {},
                                      "");
            },
            [this] {
                m_model->makeOVPNFile(256, "UDP", "1194", "10.0.0.1", true, "", false, "", "",
                                      { "dhcp-option DNS 10.0.0.9\nup /x" }, "");
            },
        };
        // Each refusal is checked against a seeded file: makeOVPNFile itself leaves an earlier
        // file untouched when it refuses, unlike the connect path further down, which removes it.
        for (const auto& write : refused) {
            QVERIFY(writeBytes(configPath("config.ovpn"), "earlier file\n"));
            write();
            QCOMPARE(readBytes(configPath("config.ovpn")), QByteArray("earlier file\n"));
        }
    }

    // The user id and path hold text such as "%path%" and "%port%", plus characters outside
    // Latin-1. The parsed JSON must return them unchanged, so no placeholder is substituted inside
    // them and no character is lost.
    void proxyJsonCarriesTheValuesSafely()
    {
        // A placeholder's own text and characters outside Latin-1 stay
        // inside their strings.
        const QString userid = "id-%path%";
        const QString path = "/ray%port%\u00e9\u4e2d";
        const ProxyLocation::Ptr location = proxy("nlproxy", "443", "64", userid, path);
        // Each write here is preceded by setting the connection's proxy location to the same
        // object that is passed to the writer.
        m_model->connection()->setProxyLocation(location);
        QVERIFY(m_model->configureV2ProxyConfFile(location));
        QJsonParseError error;
        const QJsonObject root = QJsonDocument::fromJson(readBytes(configPath("proxy.json")), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QJsonObject server = root["outbounds"][0]["settings"]["vnext"][0].toObject();
        QCOMPARE(server["address"].toString(), QString("v2.example.net"));
        // The port and alterId, given as strings, must come back from the JSON with their numeric
        // values.
        QCOMPARE(server["port"].toVariant(), QVariant(443));
        QCOMPARE(server["users"][0]["id"].toString(), userid);
        QCOMPARE(server["users"][0]["alterId"].toVariant(), QVariant(64));
        QCOMPARE(root["outbounds"][0]["streamSettings"]["wsSettings"]["path"].toString(), path);

        // The real client reads what is written for an ordinary location.
        const QString v2ray = QStandardPaths::findExecutable("v2ray");
        // QSKIP ends the function, so only the check by the real client is skipped; the checks
        // above have already run.
        if (v2ray.isEmpty())
            QSKIP("Debian's v2ray is not installed");
        const ProxyLocation::Ptr ordinary = proxy("usproxy", "8443", "0", "0b5c7c2e-2c55-4f6b-9a0e-3b1f6f3a9d11", path);
        m_model->connection()->setProxyLocation(ordinary);
        QVERIFY(m_model->configureV2ProxyConfFile(ordinary));
        QProcess check;
        check.setProcessChannelMode(QProcess::MergedChannels);
        // "-test" makes the client only validate the configuration. On failure its merged output
        // becomes the failure message.
        check.start(v2ray, { "-test", "-config", configPath("proxy.json") });
        QVERIFY(check.waitForFinished(20000));
        QVERIFY2(check.exitCode() == 0, check.readAll().constData());
    }

    // The parser and the writer must agree entry by entry. Whatever the parser keeps, the writer
    // accepts; each of the ten unusable entries, built by hand, the writer refuses.
    void theProxyListKeepsOnlyWhatTheWritersTake()
    {
        // One entry per way of being unusable, and usable ones of each
        // address kind; the list and the writers must agree on every one.
        const QByteArray list = R"([
            {"n":"okname","c":"A","address":"v2.example.net","port":"443","userid":"u1","alterid":"0","path":"/p"},
            {"n":"okv4","c":"A","address":"192.0.2.7","port":8443,"userid":"u1","alterid":64,"path":""},
            {"n":"okv6","c":"A","address":"2001:db8::7","port":"443","userid":"u1","alterid":"0","path":"/p"},
            {"n":"blankport","c":"B","address":"192.0.2.7","port":" 443","userid":"u1","alterid":"0","path":"/p"},
            {"n":"signport","c":"B","address":"192.0.2.7","port":"+443","userid":"u1","alterid":"0","path":"/p"},
            {"n":"zeroport","c":"B","address":"192.0.2.7","port":"0443","userid":"u1","alterid":"0","path":"/p"},
            {"n":"noalter","c":"B","address":"192.0.2.7","port":"443","userid":"u1","path":"/p"},
            {"n":"noid","c":"B","address":"192.0.2.7","port":"443","alterid":"0","path":"/p"},
            {"n":"blankaddr","c":"B","address":" 1.2.3.4","port":"443","userid":"u1","alterid":"0","path":"/p"},
            {"n":"scope","c":"B","address":"fe80::1%eth0","port":"443","userid":"u1","alterid":"0","path":"/p"},
            {"n":"shortv4","c":"B","address":"10.1","port":"443","userid":"u1","alterid":"0","path":"/p"},
            {"n":"quote","c":"B","address":"192.0.2.7","port":"443","userid":"u\u00221","alterid":"0","path":"/p"},
            {"n":"newline","c":"B","address":"192.0.2.7","port":"443","userid":"u1","alterid":"0","path":"/p\u000aq"}
        ])";
        // Ids in the parser's order. The comparison below also checks that the kept entries keep
        // the list's order.
        QStringList kept;
        for (const ProxyLocation::Ptr& location : parseProxyLocations(list)) {
            kept << location->id();
            m_model->connection()->setProxyLocation(location);
            QVERIFY2(m_model->configureV2ProxyConfFile(location), qPrintable(location->id()));
        }
        QCOMPARE(kept, QStringList({ "okname", "okv4", "okv6" }));

        // The same values, never through the list, are refused by the writer.
        const QVariantList entries = QJsonDocument::fromJson(list).toVariant().toList();
        // The three usable entries come first in the list, so mid(3) leaves exactly the unusable
        // ones. An absent key, as in "noalter" or "noid", reaches the constructor as an empty
        // string.
        for (const QVariant& entry : entries.mid(3)) {
            const QVariantMap m = entry.toMap();
            const ProxyLocation::Ptr location(
                new ProxyLocation(m["n"].toString(), m["c"].toString(), m["address"].toString(), m["port"].toString(),
                                  m["userid"].toString(), m["alterid"].toString(), m["path"].toString()));
            // Seeding the file proves that a refusal removes it rather than merely skipping the
            // write.
            QVERIFY(writeBytes(configPath("proxy.json"), "earlier file"));
            m_model->connection()->setProxyLocation(location);
            QVERIFY2(!m_model->configureV2ProxyConfFile(location), qPrintable(location->id()));
            // Nothing of an earlier connect is left for the V2Ray client.
            QVERIFY(!QFile::exists(configPath("proxy.json")));
        }
    }

    // Credentials, location, protocol and port are all valid, so each refusal below comes from the
    // proxy or from a file that cannot be replaced.
    void aConnectNeverStartsWithAnEarlierFile()
    {
        Location::Ptr location(new Location("here"));
        location->setHost("192.0.2.10");
        m_model->setUsername("user");
        m_model->setUserpassword("secret");
        m_model->setSelectedLocation(location);
        m_model->setSelectedProtocol(Protocol::Ptr(new Protocol(Constants::ProtocolType_OPENVPN256)));
        m_model->setSelectedPort(Port::Ptr(new Port("TCP-2121")));
        QSignalSpy toasts(m_model.get(), &Model::qmlShowToast);
        // A refused connect posts nothing to the worker, stays Disconnected, sets no connect
        // location, and ends with a toast starting with the expected text.
        auto connectRefused = [&](const QString& toast) {
            m_model->vpnConnectDisconnect();
            QCOMPARE(m_model->connectionThread()->askedState(), Constants::RequestedAction_None);
            QCOMPARE(m_model->connectionState(), Constants::ConnectState_Disconnected);
            QVERIFY(!m_model->connectLocation());
            QVERIFY(!toasts.isEmpty());
            QVERIFY2(toasts.last().first().toString().startsWith(toast), qPrintable(toasts.last().first().toString()));
        };

        // A proxy whose address the OpenVPN file cannot carry (made by hand:
        // the list would not take it): the earlier file is gone, nothing posted.
        QVERIFY(writeBytes(configPath("config.ovpn"), "remote 198.51.100.1\nrport 1194\n"));
        // An IPv6 address with a scope suffix cannot be written as a proxy route line. The entry
        // is built by hand because the parser drops it ("scope" above).
        m_model->setSelectedProxyLocation(
            ProxyLocation::Ptr(new ProxyLocation("scoped", "S", "fe80::1%eth0", "443", "u1", "0", "/p")));
        // As if the V2Ray client were there (choosing a proxy looks for it).
        m_model->setV2RayAvailable(true);
        connectRefused("Can't write the OpenVPN configuration: unusable proxy route host");
        // Unlike a direct makeOVPNFile refusal, a refused connect leaves no config.ovpn at all.
        QVERIFY(!QFile::exists(configPath("config.ovpn")));

        // The earlier file cannot even be removed (a directory stands there).
        m_model->setSelectedProxyLocation(ProxyLocation::Ptr());
        // A directory with a child in it stands where the file goes, so removing the earlier file
        // fails.
        QVERIFY(QDir().mkpath(configPath("config.ovpn") + "/held"));
        connectRefused("Can't write the OpenVPN configuration: " + configPath("config.ovpn") + " cannot be replaced");
        // The directory is removed again so that later connects can write the file.
        QVERIFY(QDir(configPath("config.ovpn")).removeRecursively());

        // The V2Ray file cannot be written: no connect either.
        m_model->setSelectedProxyLocation(proxy("nlproxy", "443", "x"));
        m_model->setV2RayAvailable(true);
        connectRefused("Can't configure v2ray");
        // Back to no proxy and no V2Ray, because later test functions share this model.
        m_model->setSelectedProxyLocation(ProxyLocation::Ptr());
        m_model->setV2RayAvailable(false);
    }

    // Each call adds one missing precondition, and the toasts must come in exactly that order. Two
    // of the four refusals also emit goPreferencesPage. None of them posts a request or writes
    // config.ovpn.
    void connectChecksBeforePosting()
    {
        Location::Ptr bad(new Location("bad"));
        bad->setHost("10.0.0.1\nup /bin/sh");
        // A null location, so the third call fails on the location check once credentials are
        // present.
        m_model->setSelectedLocation(Location::Ptr());
        m_model->setSelectedProtocol(Protocol::Ptr(new Protocol(Constants::ProtocolType_OPENVPN256)));
        m_model->setSelectedPort(Port::Ptr(new Port("UDP-1194")));
        m_model->setUsername("");
        m_model->setUserpassword("");
        QSignalSpy toasts(m_model.get(), &Model::qmlShowToast);
        QSignalSpy preferences(m_model.get(), &Model::goPreferencesPage);
        // Removed first, so its absence at the end shows that none of the four calls wrote it.
        QFile::remove(configPath("config.ovpn"));

        m_model->vpnConnectDisconnect();
        m_model->setUsername("user");
        m_model->vpnConnectDisconnect();
        m_model->setUserpassword("secret");
        m_model->vpnConnectDisconnect();
        // The host holds a newline. The connect refuses it before writing any file, with its own
        // toast.
        m_model->setSelectedLocation(bad);
        m_model->vpnConnectDisconnect();

        QStringList texts;
        for (const QList<QVariant>& toast : toasts)
            texts << toast.first().toString();
        QCOMPARE(texts,
                 QStringList({ "User name not specified", "Password name not specified", "Location not selected",
                               "The server address of this location is not valid" }));
        QCOMPARE(preferences.count(), 2);
        QCOMPARE(m_model->connectionThread()->askedState(), Constants::RequestedAction_None);
        QVERIFY(!QFile::exists(configPath("config.ovpn")));
    }

    // ECC on TCP port 8089 with secure DNS for local streaming. The expected file is the DNS
    // filter lines with the deployment's resolver, then the header, then the ecc-tcp-128 template.
    void connectWritesTheFilesAndPostsTheRequest()
    {
        Location::Ptr location(new Location("here"));
        location->setHost("192.0.2.10");
        m_model->setUsername("user");
        m_model->setUserpassword("secret");
        m_model->setSelectedLocation(location);
        m_model->setSelectedProtocol(Protocol::Ptr(new Protocol(Constants::ProtocolType_OPENVPN_ECC)));
        m_model->setSelectedPort(Port::Ptr(new Port("TCP-8089")));
        m_model->setSelectedDNSFiltering(
            DNSFiltering::Ptr(new DNSFiltering("s", Constants::DNSFiltering_secureDNS_localStreaming)));
        // Without the V2Ray client no proxy is used, whatever is selected.
        m_model->setSelectedProxyLocation(proxy("nlproxy"));
        // Seeded so the connect must remove the proxy file, since no proxy is used without the
        // client.
        QVERIFY(writeBytes(configPath("proxy.json"), "{}"));
        QVERIFY(!m_model->v2RayAvailable());

        LogCapture log;
        m_model->vpnConnectDisconnect();
        QCOMPARE(m_model->connectLocation(), location);
        QVERIFY(!m_model->connection()->proxyLocation());
        QVERIFY(!QFile::exists(configPath("proxy.json")));
        // Both predicates return false for a null entry.
        QVERIFY(!proxyLocationLocal(ProxyLocation::Ptr()) && !proxyLocationV2Ray(ProxyLocation::Ptr()));
        const QByteArray expected = "pull-filter ignore \"dhcp-option DNS\"\r\ndhcp-option DNS "
            + Deployment::value("dns/secureStreamingResolver").toLatin1()
            + "\r\nproto tcp-client\r\nremote 192.0.2.10\r\nrport 8089\r\npersist-remote-ip\r\n";
        QCOMPARE(readBytes(configPath("config.ovpn")), expected + readBytes(":/ovpnconfs/ecc-tcp-128.ovpn"));

        // OpenVPN is not beside this test: the worker serves the request and
        // the engine ends Disconnected.
        QVERIFY(!m_model->connectionThread()->waitWorkCompleted(60));
        QCOMPARE(m_model->connectionState(), Constants::ConnectState_Disconnected);
        // The connect location is cleared once the engine has ended; this is polled for up to 10
        // s.
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->connectLocation(), 10000);
        // The password set above must not appear in any log line of the connect.
        for (const QString& line : LogCapture::lines())
            QVERIFY2(!line.contains("secret"), qPrintable(line));
    }

    // The fixture listens on the port of the deployment's primary API URL, so the model's own list
    // and download requests reach it.
    void v2RayListAndClient()
    {
        HttpFixture::Server server;
        QVERIFY2(server.start(HttpFixture::Server::Http, QUrl(Deployment::value("api/primary")).port()),
                 qPrintable(server.errorString()));
        server.setRoute(
            "/api/v2rayconf.json",
            HttpFixture::Route::ok(
                R"([{"n":"cfproxy","c":"A","address":"127.0.0.1","port":"443","userid":"u","alterid":"0","path":"/p"},
                                                  {"n":"xcfproxy","c":"B","address":"127.0.0.1","port":"443","userid":"u","alterid":"0","path":"/p"}])"));
        m_model->updateV2RayLocations();
        // Four entries: the two fixed ones checked next, plus the two the server lists.
        QTRY_COMPARE_WITH_TIMEOUT(m_model->proxyLocations()->count(), 4, 20000);
        const QList<ProxyLocation::Ptr> list = m_model->proxyLocations()->list();
        QCOMPARE(list[0]->id() + "|" + list[0]->caption(), QString("1|None (disabled)"));
        QCOMPARE(list[1]->id() + "|" + list[1]->caption() + "|" + list[1]->address(),
                 QString("2|Your own local SOCKS5 proxy|127.0.0.1 1080"));
        // The expected codes are "cloudflare" for "cfproxy" and "xc" for "xcfproxy", not the "c"
        // fields "A" and "B" that the server sent.
        QCOMPARE(list[2]->firstCountryCode(), QString("cloudflare"));
        QCOMPARE(list[3]->firstCountryCode(), QString("xc"));

        const QString binary = SystemHelper::instance().v2RayBinaryFullFilePath();
        // Removed so that availability afterwards can only come from this download.
        QFile::remove(binary);
        // Only the path of the first download URL is routed, so that download is served by the
        // fixture.
        const QString archivePath = QUrl(getV2RayBinaryUrls().first()).path();
        QSignalSpy toasts(m_model.get(), &Model::qmlShowToast);

        // A body that is not a zip archive: the download ends with exactly one toast, the
        // extraction error.
        server.setRoute(archivePath, HttpFixture::Route::ok("no archive at all", "application/zip"));
        m_model->v2RayDownload();
        QTRY_COMPARE_WITH_TIMEOUT(toasts.count(), 1, 20000);
        QCOMPARE(toasts.last().first().toString(), QString("Zip extraction error."));

        // Stored without the executable bit, as an archive made elsewhere.
        const QByteArray zip = ZipHelpers::zipBytes({ { "v2ray", 0100600, "#!/bin/sh\necho stand-in\n" } });
        QVERIFY(!zip.isEmpty());
        server.setRoute(archivePath, HttpFixture::Route::ok(zip, "application/zip"));
        m_model->v2RayDownload();
        // The downloader exists while the download runs and is gone once the client is in place.
        QVERIFY(m_model->v2RayDownloader());
        QTRY_VERIFY_WITH_TIMEOUT(m_model->v2RayAvailable(), 20000);
        QVERIFY(!m_model->v2RayDownloader());
        // The archive entry carries no executable bit, so the download must set it itself.
        QVERIFY(QFileInfo(binary).isExecutable());
        // Still one toast: a successful download adds none.
        QCOMPARE(toasts.count(), 1);
        QFile::remove(binary);
    }

    // A server's text reaches the log escaped, one line each.
    void hostileServerTextStaysOnItsLine()
    {
        // Same port as above, so the model's V2Ray download reaches this fixture.
        HttpFixture::Server server;
        QVERIFY2(server.start(HttpFixture::Server::Http, QUrl(Deployment::value("api/primary")).port()),
                 qPrintable(server.errorString()));
        // Every log line holding the marker must show the escaped text and contain no control
        // character. QChar::Other_Control covers CR, LF and ESC.
        auto checkEscaped = [](const QString& marker, const QString& escaped) {
            const QStringList lines = LogCapture::matching(QRegularExpression::escape(marker));
            QVERIFY2(!lines.isEmpty(), qPrintable(marker));
            for (const QString& line : lines) {
                QVERIFY2(line.contains(escaped), qPrintable(line));
                for (const QChar c : line)
                    QVERIFY2(c.category() != QChar::Other_Control, qPrintable(line));
            }
        };

        LogCapture log;
        server.setRoute("/api/versionmac.json",
                        HttpFixture::Route::ok("[{\"version\": \"2.9.0\", "
                                               "\"url\": \"http://127.0.0.1/pkg\\n[C] forged url line\\u001b[2K\"}]"));
        // The version check fetches only the fixture's URL. Its answer carries a newline and an
        // ESC inside the "url" string.
        UpdateManager manager(nullptr, { server.url("/api/versionmac.json") }, "update");
        manager.setTimeouts(5000, 10);
        manager.start();
        QVERIFY(manager.wait(30000));
        // The hostile url does not stop the version from being read.
        QCOMPARE(manager.newVersion(), QString("2.9.0"));
        // The newline appears as a backslash and "n", and ESC as "\x1b", so the forged text stays
        // on the line that logged it.
        checkEscaped("forged url line", "http://127.0.0.1/pkg\\n[C] forged url line\\x1b[2K");

        HttpFixture::Route hostile = HttpFixture::Route::withStatus(500);
        // The HTTP reason phrase carries a CR and an ESC; the download's failure logs it escaped
        // in the same way.
        hostile.reason = "Oops\r[C] forged reason line\x1b[2K";
        server.setRoute(QUrl(getV2RayBinaryUrls().first()).path(), hostile);
        QSignalSpy toasts(m_model.get(), &Model::qmlShowToast);
        m_model->v2RayDownload();
        QTRY_COMPARE_WITH_TIMEOUT(toasts.count(), 1, 20000);
        checkEscaped("forged reason line", "Oops\\r[C] forged reason line\\x1b[2K");

        // The error box shows the engine's messages as rich text, with their
        // help links (the engine escapes what it quotes), and returns at once.
        QVERIFY(QMetaObject::invokeMethod(m_model.get(), "onConnectionError",
                                          Q_ARG(QString, userErrorMessageAuthFailed())));
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        QCOMPARE(box->textFormat(), Qt::RichText);
        QVERIFY(box->textInteractionFlags().testFlag(Qt::LinksAccessibleByMouse));
        box->close();
    }

    // Checks that a refreshed proxy list replaces the selected entry by id rather than keeping the
    // old object.
    void aRefreshedProxyListKeepsTheChoice()
    {
        HttpFixture::Server server;
        QVERIFY2(server.start(HttpFixture::Server::Http, QUrl(Deployment::value("api/primary")).port()),
                 qPrintable(server.errorString()));
        // Each serve installs the list, asks for a refresh and waits up to 20 s for the proxy
        // model's reset, so the checks after it see the new list.
        auto serve = [&](const QByteArray& entries) {
            server.setRoute("/api/v2rayconf.json", HttpFixture::Route::ok("[" + entries + "]"));
            QSignalSpy reset(m_model->proxyLocations(), &QAbstractItemModel::modelReset);
            m_model->updateV2RayLocations();
            QVERIFY(reset.wait(20000));
        };
        const QByteArray other =
            R"({"n":"deproxy","c":"DE","address":"192.0.2.8","port":"443","userid":"u1","alterid":"0","path":"/p"})";
        serve(
            other
            + R"(,{"n":"nlproxy","c":"NL","address":"192.0.2.7","port":"443","userid":"u1","alterid":"0","path":"/p"})");
        // Selects by id, the way the UI does.
        m_model->userSelectProxyLocationById("nlproxy");
        QCOMPARE(m_model->selectedProxyLocation()->port(), QString("443"));

        // The periodic refresh brings new objects with a new port: the choice
        // is the new list's entry of the same id, in QML as well.
        QSignalSpy raw(m_model.get(), &Model::selectedProxyLocationRawChanged);
        serve(
            other
            + R"(,{"n":"nlproxy","c":"NL","address":"192.0.2.9","port":"8443","userid":"u1","alterid":"0","path":"/p"})");
        const ProxyLocation::Ptr chosen = m_model->selectedProxyLocation();
        // contains() compares the shared pointers, so this proves the selection is the new list's
        // object and not the old one with equal fields.
        QVERIFY(m_model->proxyLocations()->list().contains(chosen));
        QCOMPARE(chosen->id() + " " + chosen->address() + " " + chosen->port(), QString("nlproxy 192.0.2.9 8443"));
        QCOMPARE(raw.count(), 1);

        // A connect writes what the new entry says.
        Location::Ptr location(new Location("here"));
        location->setHost("192.0.2.10");
        m_model->setUsername("user");
        m_model->setUserpassword("secret");
        m_model->setSelectedLocation(location);
        m_model->setSelectedProtocol(Protocol::Ptr(new Protocol(Constants::ProtocolType_OPENVPN256)));
        m_model->setSelectedPort(Port::Ptr(new Port("TCP-2121")));
        // With the client marked available, the connect writes proxy.json and adds a route for the
        // proxy's address through net_gateway in config.ovpn, both from the refreshed entry.
        m_model->setV2RayAvailable(true);
        m_model->vpnConnectDisconnect();
        const QJsonObject written = QJsonDocument::fromJson(readBytes(configPath("proxy.json"))).object();
        const QJsonObject vnext = written["outbounds"][0]["settings"]["vnext"][0].toObject();
        QCOMPARE(vnext["address"].toString() + " " + QString::number(vnext["port"].toInt()), QString("192.0.2.9 8443"));
        QVERIFY(readBytes(configPath("config.ovpn")).contains("route 192.0.2.9 255.255.255.255 net_gateway default"));
        QVERIFY(!m_model->connectionThread()->waitWorkCompleted(60));

        // Gone from the list: chosen again, never kept from the old list.
        LogCapture log;
        // Only "deproxy" is left. The selection moves to an entry of the new list, and the loss is
        // logged with the id.
        serve(other);
        QVERIFY(m_model->proxyLocations()->list().contains(m_model->selectedProxyLocation()));
        QVERIFY(m_model->selectedProxyLocation()->id() != "nlproxy");
        QVERIFY(log.contains("proxy location lost nlproxy"));
        // Reset for the test functions that follow.
        m_model->setV2RayAvailable(false);
    }

    void startUpChecksWithoutOpenVpn()
    {
        // No "openvpn.ostrel" beside this test: the engine did not initialise
        // and no adapter was probed. The single-instance server's socket goes
        // into a directory of this test's own.
        QTemporaryDir tmp;
        // Kept so that the guard below restores TMPDIR however the function exits.
        const QByteArray previousTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        const auto restoreTmp = qScopeGuard([&] { qputenv("TMPDIR", previousTmp); });
        // The engine did not initialise, so checkVpnInstalled below takes the path that reports
        // the error and asks about TAP drivers.
        QVERIFY(!m_model->connectionThread()->connectionInitializeResult());
        auto serverListens = [] {
            QLocalSocket probe;
            probe.connectToServer(SingleStartMan::ipcServerPath());
            return probe.waitForConnected(2000);
        };
        // Whether the application was asked to quit: an event loop started
        // now returns at once. Draining it as the application's end would
        // lets the next loops run again.
        auto quitAsked = [] {
            // The 3 s timer exits with 1. A quit already asked for makes exec return earlier with
            // another code, so anything but 1 means "asked".
            QEventLoop loop;
            QTimer::singleShot(3000, &loop, [&loop] { loop.exit(1); });
            const bool asked = loop.exec() != 1;
            // Runs the application's own loop once and quits it, so a pending quit request is
            // consumed and does not end the next event loop.
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            QCoreApplication::exec();
            return asked;
        };

        // The adapter "installed": nothing can install it here, so the
        // application quits and the server never listens.
        m_boxCloser.stop();
        QStringList texts;
        QTimer answer;
        // The button to press. A box without it, such as a box with only Ok, is answered with Ok.
        QMessageBox::StandardButton button = QMessageBox::Yes;
        connect(&answer, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                QAbstractButton* chosen = box->button(button);
                chosen ? chosen->click() : box->button(QMessageBox::Ok)->click();
            }
        });
        answer.start(50);
        const auto restoreCloser = qScopeGuard([&] { m_boxCloser.start(50); });
        // Returns only after every box has been answered, so the texts can be compared right away.
        m_model->checkVpnInstalled();
        QCOMPARE(texts,
                 QStringList({ "OpenVPN initialize error", "TAP drivers not installed. Install it now?",
                               "TAP drivers not installed. Terminated" }));
        // Yes leads to an install that cannot happen here, so the application is asked to quit and
        // the single-instance server never starts.
        QVERIFY(quitAsked());
        QVERIFY(!serverListens());

        // Cancelled: start-up goes on and the server listens afterwards.
        texts.clear();
        // Cancel skips the install. Start-up continues without the third box, and the server
        // starts listening.
        button = QMessageBox::Cancel;
        m_model->checkVpnInstalled();
        QCOMPARE(texts, QStringList({ "OpenVPN initialize error", "TAP drivers not installed. Install it now?" }));
        QVERIFY(!quitAsked());
        QVERIFY(serverListens());
    }

    void wakeDelaysAndForcedReconnect()
    {
        // With no stored value the connect delay is 5 s; a non-numeric value gives 2 s.
        settings().remove("ReconnectOnSleepResumeConnectDelaySec");
        QCOMPARE(m_model->forceReconnectOnSleepResumeConnectDelaySec(), 5);
        settings().setValue("ReconnectOnSleepResumeConnectDelaySec", "abc");
        QCOMPARE(m_model->forceReconnectOnSleepResumeConnectDelaySec(), 2);

        // Disconnected: the forced reconnect stores its time and stops; a
        // second one within 20 s is skipped.
        settings().setValue("ReconnectOnSleepResumeDelaySec", "0");
        m_model->optionForceReconnectOnSleepResume()->setValue(true);
        LogCapture log;
        // Invoked by name and queued through the event loop, so the log is polled for the result
        // instead of read immediately.
        QMetaObject::invokeMethod(m_model.get(), "receiveWake");
        // log.count takes a regular expression, so the parentheses are escaped.
        QTRY_COMPARE_WITH_TIMEOUT(log.count("forceReconnect\\(\\) connectState: Disconnected"), 1, 5000);
        QVERIFY(!log.contains("skip extra notification"));
        // The direct call falls within 20 s of the wake's call, so it logs the skip once and does
        // nothing else.
        m_model->forceReconnect();
        QCOMPARE(log.count("skip extra notification"), 1);
    }
};

// As root the suite runs in network and mount namespaces of its own: the
// deployment's loopback port is then free whatever else runs here.
OSTREL_TEST_MAIN(TestConnectUnits, TestMain::PrivateNamespaces | TestMain::LoopbackUp)
#include "tst_connectunits.moc"

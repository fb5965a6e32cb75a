// The server-list fetch over loopback mirrors: the job's passes, mirror order
// and error texts, and the GetLocations object around it (signals, cache,
// silent refresh, restart, stop).

#include "getservers.h"
#include "httpfixture.h"
#include "settings.h"
#include "testsupport.h"
#include "util/simplecrypt.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtConcurrent>

#include <atomic>

using HttpFixture::Route;
using HttpFixture::Server;

namespace {

// List from mirror "a": two entries, with codes de and jp, both pointing at loopback.
const QByteArray kListA = R"([
  {"l": "Frankfurt", "h": "127.0.0.1", "c": "Germany", "n": "de", "z": "Europe"},
  {"l": "Tokyo", "h": "127.0.0.1", "c": "Japan", "n": "jp", "z": "Asia"}
])";
// One-entry list from mirror "b"; its code, pe, shows which mirror answered.
const QByteArray kListB = R"([{"l": "Lima", "h": "127.0.0.1", "c": "Peru", "n": "pe", "z": "America"}])";
// The IKE list is an object holding a "VPNs" array rather than a bare array. Its fr-ike entry is
// merged into the result.
const QByteArray kIke = R"({"VPNs": [{"l": "Paris", "c": "France", "n": "fr-ike", "h": "127.0.0.1", "z": "Europe"}]})";

// A stop context whose flag may be set on a different thread from the one polling isStopped(),
// hence the atomic.
class FlagContext : public GetLocationsContext
{
public:
    std::atomic<bool> flag { false };
    bool isStopped() const override { return flag.load(); }
};

// Reduces locations to their codes, keeping the list order, so results compare as plain string
// lists.
QStringList codesOf(const QList<Location::Ptr>& list)
{
    QStringList out;
    for (const auto& l : list)
        out << l->code();
    return out;
}

// Raw bytes of the cache file, used for before/after comparisons and for decoding.
QByteArray cacheBytes()
{
    return TestSupport::readBytes(Settings::locationsFullFileName());
}

} // namespace

class TestGetLocations : public QObject
{
    Q_OBJECT

private:
    Server m_server;
    // Mirror URL on a port with nothing listening, so asking it fails at once.
    QString m_refused;

    QString url(const QString& path) const { return m_server.url(path); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        m_refused = QStringLiteral("http://127.0.0.1:%1/locations-desktop.json").arg(HttpFixture::refusingPort());
        m_server.setRoute("/a/locations-desktop.json", Route::ok(kListA));
        m_server.setRoute("/b/locations-desktop.json", Route::ok(kListB));
        m_server.setRoute("/a/ike-winmac.json", Route::ok(kIke));
        m_server.setRoute("/missing", Route::withStatus(404));
        m_server.setRoute("/garbage", Route::ok("<html>maintenance</html>"));
        m_server.setRoute("/empty-array", Route::ok("[]"));
        m_server.setRoute("/empty", Route::empty());
        // A redirect with an HTML body: it is not followed, so the job gets a body that holds no
        // locations.
        m_server.setRoute("/moved", Route::redirect(url("/a/locations-desktop.json"), 302, "<a>moved</a>"));
        // kListA after 1500 ms: longer than the 300 ms pacing of job_firstMirrorTimesOut, shorter
        // than the 10 s waits of the object tests.
        m_server.setRoute("/slow-a", Route::slow(kListA, 1500));
        // 40 MiB body; job_hugeBody expects this mirror to be passed over in favour of the next
        // one.
        m_server.setRoute("/too-big", Route::huge(40 * 1024 * 1024));
    }

    // Runs before each test: it clears request counts and removes the cache file, so no test sees
    // another test's stored list.
    void init()
    {
        m_server.clearRequests();
        QFile::remove(Settings::locationsFullFileName());
    }

    // ------------------------------------------------------------ the job

    void job_firstMirrorFailsSecondAnswers()
    {
        // getLocationsPaced runs on a pool thread with the regular mirrors, the IKE mirrors, no
        // stop context and a pacing. Once a mirror succeeds, the texts of earlier failed attempts
        // (refused, 404) are not reported.
        const GetLocationsResult r = QtConcurrent::run(
                                         getLocationsPaced,
                                         QStringList { m_refused, url("/missing"), url("/a/locations-desktop.json") },
                                         QStringList { url("/missing"), url("/a/ike-winmac.json") },
                                         static_cast<GetLocationsContext*>(nullptr), FetchPacing { 1000, 0 })
                                         .result();
        QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.join(" | ")));
        // Regular and IKE entries end up in one list: de and jp from mirror a, plus fr-ike.
        QCOMPARE(codesOf(r.locations), (QStringList { "de", "fr-ike", "jp" }));
        QCOMPARE(r.locationsStr, QString::fromUtf8(kListA));
        QCOMPARE(r.ikeLocationsStr, QString::fromUtf8(kIke));
        QCOMPARE(r.regions.size(), 2);
        // Although built on a pool thread, every location and region must belong to the
        // application's thread when it is handed back.
        for (const auto& l : r.locations)
            QCOMPARE(l->thread(), QCoreApplication::instance()->thread());
        for (const auto& reg : r.regions)
            QCOMPARE(reg->thread(), QCoreApplication::instance()->thread());
        // Mirrors are tried in order, and the answering one only once.
        QCOMPARE(m_server.requestCount("/a/locations-desktop.json"), 1);
        QCOMPARE(m_server.requestCount("/missing"), 2); // one regular, one IKE
    }

    void job_firstMirrorTimesOut()
    {
        const GetLocationsResult r = QtConcurrent::run(getLocationsPaced,
                                                       QStringList { url("/slow-a"), url("/b/locations-desktop.json") },
                                                       QStringList { url("/a/ike-winmac.json") },
                                                       static_cast<GetLocationsContext*>(nullptr),
                                                       FetchPacing { 300, 0 })
                                         .result();
        QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.join(" | ")));
        QCOMPARE(r.locationsStr, QString::fromUtf8(kListB));
        QCOMPARE(codesOf(r.locations), (QStringList { "fr-ike", "pe" }));
    }

    // Two failing mirrors, four passes: eight texts, in attempt order.
    void job_everythingFails()
    {
        // Each of four passes tries the refused mirror, then the 404 one, adding one text per
        // attempt: 2 × 4 = 8, alternating as the loop checks.
        const GetLocationsResult r = QtConcurrent::run(getLocationsPaced, QStringList { m_refused, url("/missing") },
                                                       QStringList { url("/a/ike-winmac.json") },
                                                       static_cast<GetLocationsContext*>(nullptr),
                                                       FetchPacing { 200, 0 })
                                         .result();
        QCOMPARE(r.errors.size(), 8);
        for (int i = 0; i < 8; i += 2) {
            QVERIFY2(r.errors[i].contains("refused", Qt::CaseInsensitive), qPrintable(r.errors[i]));
            QVERIFY2(r.errors[i + 1].contains("Not Found"), qPrintable(r.errors[i + 1]));
        }
        QVERIFY(r.locations.isEmpty());
        QVERIFY(r.locationsStr.isEmpty());
        // The IKE list is never requested once the regular list has failed in every pass.
        QCOMPARE(m_server.requestCount("/a/ike-winmac.json"), 0);
    }

    // The regular list arrives, the IKE list never: the fetch failed.
    void job_ikeListFails()
    {
        // The regular list succeeds, then both IKE mirrors fail: a 404 and a refusal give two
        // texts, and the job ends after this one pass.
        const GetLocationsResult r = QtConcurrent::run(
                                         getLocationsPaced, QStringList { url("/a/locations-desktop.json") },
                                         QStringList { url("/missing"), m_refused },
                                         static_cast<GetLocationsContext*>(nullptr), FetchPacing { 200, 0 })
                                         .result();
        QCOMPARE(r.errors.size(), 2);
        QVERIFY(r.ikeLocationsStr.isEmpty());
        QCOMPARE(m_server.requestCount("/a/locations-desktop.json"), 1); // no second pass
    }

    // Answers that arrive but hold no location: four passes, then an error.
    void job_noUsableList_data()
    {
        // Each row pairs a path with the text expected last among the errors.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        QTest::newRow("garbage") << "/garbage"
                                 << "no locations in the server list";
        QTest::newRow("empty array") << "/empty-array"
                                     << "no locations in the server list";
        QTest::newRow("redirect") << "/moved"
                                  << "no locations in the server list";
        QTest::newRow("empty body") << "/empty"
                                    << "empty answer";
    }

    void job_noUsableList()
    {
        QFETCH(QString, path);
        QFETCH(QString, error);
        const GetLocationsResult r = QtConcurrent::run(getLocationsPaced, QStringList { url(path) },
                                                       QStringList { url("/a/ike-winmac.json") },
                                                       static_cast<GetLocationsContext*>(nullptr),
                                                       FetchPacing { 200, 0 })
                                         .result();
        QVERIFY(r.locations.isEmpty());
        QVERIFY(!r.errors.isEmpty());
        // Bodies that parse to nothing give "no locations in the server list", while an empty body
        // gives "empty answer".
        QCOMPARE(r.errors.last(), error);
        // A single mirror asked once in each of the four passes.
        QCOMPARE(m_server.requestCount(path), 4);
        QCOMPARE(m_server.requestCount("/a/locations-desktop.json"), 0); // the redirect is not followed
    }

    void job_hugeBody()
    {
        // The oversized answer from the first mirror fails; mirror b's list is taken in the same
        // pass, and errors stay empty.
        const GetLocationsResult r =
            QtConcurrent::run(getLocationsPaced, QStringList { url("/too-big"), url("/b/locations-desktop.json") },
                              QStringList { url("/a/ike-winmac.json") }, static_cast<GetLocationsContext*>(nullptr),
                              FetchPacing { 5000, 0 })
                .result();
        QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.join(" | ")));
        QCOMPARE(codesOf(r.locations), (QStringList { "fr-ike", "pe" }));
    }

    void job_stopped()
    {
        FlagContext context;
        // Stopped before the start: a single "stopped" text and no request at all.
        context.flag = true;
        const GetLocationsResult r = getLocationsPaced({ url("/a/locations-desktop.json") },
                                                       { url("/a/ike-winmac.json") }, &context, FetchPacing { 200, 0 });
        QCOMPARE(r.errors, QStringList { "stopped" });
        QVERIFY(r.locations.isEmpty());
        QCOMPARE(m_server.requestCount(), 0);

        // Stopped while a mirror never answers: the download is given up
        // long before its time-out, and no further mirror is asked.
        FlagContext later;
        // The handler overrides all routes: the first request sets the stop flag and never
        // answers, so the stop arrives during that download.
        m_server.setHandler([&later](const HttpFixture::Request&) {
            later.flag = true;
            return Route::hangForever();
        });
        QElapsedTimer elapsed;
        elapsed.start();
        const GetLocationsResult r2 = getLocationsPaced({ url("/unrouted"), url("/a/locations-desktop.json") }, {},
                                                        &later, FetchPacing { 30000, 0 });
        // Removes the handler, so the routes answer again for later tests.
        m_server.setHandler(nullptr);
        QVERIFY2(elapsed.elapsed() < 10000, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(r2.errors, QStringList { "stopped" });
        QCOMPARE(m_server.requestCount("/a/locations-desktop.json"), 0);
    }

    // A mirror answering a list without any location is passed over like a
    // failed one: the next mirror's list is taken in the same pass.
    void job_junkFirstGoodSecond()
    {
        // Both kinds of junk are tried in turn, with the request log cleared for each.
        for (const char* junk : { "/garbage", "/empty-array" }) {
            m_server.clearRequests();
            const GetLocationsResult r = QtConcurrent::run(getLocationsPaced,
                                                           QStringList { url(junk), url("/a/locations-desktop.json") },
                                                           QStringList { url("/a/ike-winmac.json") },
                                                           static_cast<GetLocationsContext*>(nullptr),
                                                           FetchPacing { 2000, 0 })
                                             .result();
            QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.join(" | ")));
            QCOMPARE(codesOf(r.locations), (QStringList { "de", "fr-ike", "jp" }));
            QCOMPARE(r.locationsStr, QString::fromUtf8(kListA));
            QCOMPARE(m_server.requestCount(junk), 1);
            QCOMPARE(m_server.requestCount("/a/locations-desktop.json"), 1);
        }
    }

    // ------------------------------------------------------------ GetLocations

    void object_successStoresAndCaches()
    {
        // Null parent, then the regular mirrors (the refused one first), then the IKE mirrors.
        GetLocations gl(nullptr, { m_refused, url("/a/locations-desktop.json") }, { url("/a/ike-winmac.json") });
        SettingOption::Ptr latencyOff(new SettingOption(true, false)); // no measuring in this test
        gl.setOptionDisableLatencyTest(latencyOff);
        QSignalSpy ok(&gl, &GetLocations::locatoinsGetSuccessfully);
        QSignalSpy failed(&gl, &GetLocations::locatoinsGetError);
        // The fetch runs asynchronously; ok.wait spins the event loop until the success signal
        // arrives.
        gl.updateLocations();
        QVERIFY(ok.wait(10000));
        QCOMPARE(failed.count(), 0);

        QList<Location::Ptr> locations;
        QList<Region::Ptr> regions;
        // Hands the fetched lists over to the caller; the object keeps none of them, as the second
        // call shows.
        gl.extractLocations(locations, regions);
        QCOMPARE(codesOf(locations), (QStringList { "de", "fr-ike", "jp" }));
        QCOMPARE(regions.size(), 2);
        // Taken: a second extract gives what the caller handed in (nothing).
        QList<Location::Ptr> again;
        QList<Region::Ptr> againRegions;
        gl.extractLocations(again, againRegions);
        QVERIFY(again.isEmpty());

        // Every location waits for its measurement, as a copy of its own:
        // the fetched items go to the model, whose merges write into them
        // while a worker may still read one.
        QStringList queued;
        // extractPingTask() returns null once the queue is empty, which ends the loop. Each queued
        // item is a different object from the extracted ones, as the pointer check shows.
        while (Location::Ptr l = gl.extractPingTask()) {
            queued << l->code() + " " + l->host();
            QVERIFY(!locations.contains(l));
        }
        QCOMPARE(queued, (QStringList { "de 127.0.0.1", "fr-ike 127.0.0.1", "jp 127.0.0.1" }));
        QVERIFY(!gl.havePingTask());

        // The cache reads back both lists.
        QList<Location::Ptr> stored;
        QList<Region::Ptr> storedRegions;
        QVERIFY(gl.getStoredLocations(stored, storedRegions));
        QCOMPARE(codesOf(stored), (QStringList { "de", "fr-ike", "jp" }));
        // The cache holds the regular list, then "<<>>", then the IKE list, in an encoded form
        // that Settings::decode reverses.
        QCOMPARE(Settings::decode(QString::fromLatin1(cacheBytes())), QString::fromUtf8(kListA + "<<>>" + kIke));
        // stop() comes before destruction; object_destroyedWithoutStop shows that skipping it gets
        // logged.
        gl.stop();
        QVERIFY(gl.stopped());
    }

    // A failed fetch reports every text and leaves the cache alone.
    void object_failureKeepsCache()
    {
        // Seeds the cache with list B and an empty IKE part, to compare against after the failed
        // fetch.
        QVERIFY(saveLocations(QString::fromUtf8(kListB), QString()));
        const QByteArray before = cacheBytes();

        GetLocations gl(nullptr, { url("/a/locations-desktop.json") }, { url("/missing") });
        QSignalSpy ok(&gl, &GetLocations::locatoinsGetSuccessfully);
        QSignalSpy failed(&gl, &GetLocations::locatoinsGetError);
        gl.updateLocations();
        // The IKE list fails in the first pass after a 404: one text.
        QVERIFY(failed.wait(10000));
        QCOMPARE(ok.count(), 0);
        // The error signal carries the list of texts, then the silent flag.
        const QStringList errors = failed.first().at(0).value<QList<QString>>();
        QCOMPARE(errors.size(), 1);
        // false, because the fetch was started by updateLocations, not startSilent.
        QCOMPARE(failed.first().at(1).toBool(), false);
        QCOMPARE(cacheBytes(), before);
        QVERIFY(!gl.havePingTask());
        gl.stop();
    }

    void object_silentRefresh()
    {
        GetLocations gl(nullptr, { url("/slow-a") }, { url("/missing") });
        QSignalSpy failed(&gl, &GetLocations::locatoinsGetError);
        QSignalSpy silentChanged(&gl, &GetLocations::silentChanged);
        // startSilent sets silent at once and emits silentChanged a single time.
        gl.startSilent();
        QVERIFY(gl.silent());
        QCOMPARE(silentChanged.count(), 1);
        // Waits until the slow request has reached the server, so the second startSilent finds the
        // job still running.
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount("/slow-a"), 1, 5000);
        {
            LogCapture log;
            gl.startSilent(); // still running: only a warning
            QVERIFY(log.contains("GetLocations thread already running"));
        }
        QVERIFY(failed.wait(15000));
        QCOMPARE(failed.count(), 1);
        // A silently started fetch reports its failure with the silent flag set.
        QCOMPARE(failed.first().at(1).toBool(), true);
        // Still one request: the repeated start launched no second job.
        QCOMPARE(m_server.requestCount("/slow-a"), 1);

        // restart() is never silent.
        gl.restart({ url("/a/locations-desktop.json") }, { url("/missing") });
        QVERIFY(!gl.silent());
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.last().at(1).toBool(), false);
        gl.stop();
    }

    // restart() while a fetch runs: the new one counts, the old one is ignored.
    void object_restartWhileRunning()
    {
        GetLocations gl(nullptr, { url("/slow-a") }, { url("/a/ike-winmac.json") });
        gl.setOptionDisableLatencyTest(SettingOption::Ptr(new SettingOption(true, false)));
        QSignalSpy ok(&gl, &GetLocations::locatoinsGetSuccessfully);
        gl.updateLocations();
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount("/slow-a"), 1, 5000);
        gl.restart({ url("/b/locations-desktop.json") }, { url("/a/ike-winmac.json") });
        QVERIFY(ok.wait(10000));
        // The old fetch ends too (its answer takes 1.5 s) and is ignored.
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount("/a/ike-winmac.json"), 2, 10000);
        // Its job has ended, and what its end posted has been handled.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
        // Delivers whatever the old job posted, so a late success would be counted before the
        // check below.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(ok.count(), 1);
        QList<Location::Ptr> locations;
        QList<Region::Ptr> regions;
        gl.extractLocations(locations, regions);
        // The data is mirror b's (pe), not the old job's list A.
        QCOMPARE(codesOf(locations), (QStringList { "fr-ike", "pe" }));
        gl.stop();
    }

    // stop() during a fetch: the job gives up before its next download.
    void object_stopDuringFetch()
    {
        // A 404 delayed by 700 ms, so stop() lands while the first download is in flight.
        m_server.setRoute("/slow-404", [] {
            Route r = Route::withStatus(404);
            r.delayMs = 700;
            return r;
        }());
        GetLocations gl(nullptr, { url("/slow-404"), url("/a/locations-desktop.json") }, { url("/a/ike-winmac.json") });
        QSignalSpy failed(&gl, &GetLocations::locatoinsGetError);
        gl.updateLocations();
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount("/slow-404"), 1, 5000);
        gl.stop();
        QVERIFY(gl.isStopped());
        // The second mirror was never asked.
        QCOMPARE(m_server.requestCount("/a/locations-desktop.json"), 0);
        // The error signal may already have been delivered during stop().
        QVERIFY(failed.count() == 1 || failed.wait(5000));
        const QStringList errors = failed.first().at(0).value<QList<QString>>();
        // "stopped" comes last, after any texts from earlier attempts.
        QCOMPARE(errors.last(), QStringLiteral("stopped"));
        // A stopped object fetches nothing more.
        gl.updateLocations();
        // Updating a stopped object reports "stopped" alone.
        QVERIFY(failed.wait(5000));
        QCOMPARE(failed.last().at(0).value<QList<QString>>(), QList<QString> { "stopped" });
    }

    // stop() while mirrors never answer or trickle: it gives up the download
    // in flight instead of waiting for its time-out (5 s in the first pass).
    void object_stopDuringStalledMirrors_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("never answers") << "/stall-hang";
        QTest::newRow("trickles") << "/stall-trickle";
    }

    void object_stopDuringStalledMirrors()
    {
        QFETCH(QString, path);
        m_server.setRoute("/stall-hang", Route::hangForever());
        m_server.setRoute("/stall-trickle", Route::trickle(QByteArray(100000, ' '), 10, 100));
        // The same stalled path serves as both regular mirrors and the IKE mirror, so any further
        // attempt would raise its request count.
        GetLocations gl(nullptr, { url(path), url(path) }, { url(path) });
        QSignalSpy failed(&gl, &GetLocations::locatoinsGetError);
        gl.updateLocations();
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(path), 1, 5000);
        QElapsedTimer elapsed;
        elapsed.start();
        gl.stop();
        // stop() returns within 3 s, without waiting out the download's time-out.
        QVERIFY2(elapsed.elapsed() < 3000, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY(failed.count() == 1 || failed.wait(3000));
        QCOMPARE(failed.first().at(0).value<QList<QString>>(), QList<QString> { "stopped" });
        // Exactly one request: nothing more was tried after the stop.
        QCOMPARE(m_server.requestCount(path), 1);
    }

    // A caption with a line break or other control characters from a mirror
    // never makes a log line of its own.
    void hostileCaptionLoggedOnOneLine()
    {
        // The JSON escapes put a newline, a carriage return and an ESC into the city, a newline
        // into the host, and U+2028 into the country.
        m_server.setRoute(
            "/hostile/locations-desktop.json",
            Route::ok("[{\"l\": \"Oslo\\n[C] forged line\\r\\u001b[2K\", \"h\": \"not-an-address\\n[C] x\", "
                      "\"c\": \"Norway\\u2028[W] y\", \"n\": \"no\", \"z\": \"Europe\"}]"));
        LogCapture log;
        const GetLocationsResult r = QtConcurrent::run(
                                         getLocationsPaced, QStringList { url("/hostile/locations-desktop.json") },
                                         QStringList { url("/a/ike-winmac.json") },
                                         static_cast<GetLocationsContext*>(nullptr), FetchPacing { 2000, 0 })
                                         .result();
        QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.join(" | ")));
        // The parsed data keeps the raw characters; only log output escapes them.
        QCOMPARE(r.locations.last()->city(), QStringLiteral("Oslo\n[C] forged line\r\x1b[2K"));
        const QStringList mentions = log.matching(QStringLiteral("forged line"));
        QVERIFY(mentions.size() >= 2); // the list entry and the address check
        for (const QString& line : mentions) {
            // In the log, the newline, the carriage return and the ESC appear as the visible
            // sequences \n, \r and \x1b.
            QVERIFY2(line.contains(QLatin1String("Oslo\\n[C] forged line\\r\\x1b[2K")), qPrintable(line));
            // No line may hold a control character or a line separator.
            for (const QChar c : line)
                QVERIFY2(c.category() != QChar::Other_Control && c != QChar::LineSeparator, qPrintable(line));
        }
    }

    // The cache as written by earlier versions (the lists kept as Latin-1)
    // and as written now (UTF-8) both read back with their own letters.
    void cacheReadAsUtf8OrLatin1()
    {
        // A list whose city holds a non-ASCII letter, so the two encodings differ in bytes.
        const QByteArray utf8List =
            QStringLiteral(R"([{"l": "Zürich", "h": "127.0.0.1", "c": "Schweiz", "n": "ch", "z": "Europa"}])").toUtf8();
        // The cache file is written with this SimpleCrypt setup; the test passes only if
        // GetLocations reads the cache with the same key and modes.
        SimpleCrypt crypt(7342);
        crypt.setCompressionMode(SimpleCrypt::CompressionAlways);
        crypt.setIntegrityProtectionMode(SimpleCrypt::ProtectionHash);
        // The same list in Latin-1; the next line checks for the single byte 0xFC.
        const QByteArray latin1List = QString::fromUtf8(utf8List).toLatin1();
        QVERIFY(latin1List.contains("Z\xfcrich"));
        for (const QByteArray& list : { latin1List, utf8List }) {
            QFile cache(Settings::locationsFullFileName());
            QVERIFY(cache.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The list, the "<<>>" separator, then an empty IKE part.
            cache.write(crypt.encryptToString(list + "<<>>").toLatin1());
            cache.close();
            // No mirrors: the object serves only to read the cache.
            GetLocations gl(nullptr, {}, {});
            QList<Location::Ptr> stored;
            QList<Region::Ptr> regions;
            QVERIFY(gl.getStoredLocations(stored, regions));
            QCOMPARE(stored.size(), 1);
            // Both encodings must read back as "Zürich".
            QCOMPARE(stored.first()->city(), QStringLiteral("Zürich"));
            gl.stop();
        }
    }

    // Destroyed without stop(): logged, and nothing is left running.
    void object_destroyedWithoutStop()
    {
        // LogCapture outlives the object, so the destructor's message is captured.
        LogCapture log;
        {
            // The object goes out of scope while the slow-a request is still pending.
            GetLocations gl(nullptr, { url("/slow-a") }, { url("/a/ike-winmac.json") });
            gl.updateLocations();
            QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount("/slow-a"), 1, 5000);
        }
        // The expected log text is spelled exactly as the code emits it.
        QVERIFY(log.contains("GetLocations was not stopped befer destroy"));
    }

    void object_latencyOption()
    {
        GetLocations gl(nullptr, {}, {});
        QSignalSpy changed(&gl, &GetLocations::optionDisableLatencyTestChanged);
        SettingOption::Ptr option(new SettingOption(false, false));
        gl.setOptionDisableLatencyTest(option);
        // Setting the same option twice emits only once.
        gl.setOptionDisableLatencyTest(option);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(gl.optionDisableLatencyTest(), option);
        QVERIFY(!gl.latencyTestDisabled());
        // latencyTestDisabled() follows the option's current value as it changes.
        option->setValue(true);
        QVERIFY(gl.latencyTestDisabled());
        option->setValue(false);
        QVERIFY(!gl.latencyTestDisabled());
        // Setting a null option detaches the old one and counts as a change.
        gl.setOptionDisableLatencyTest(SettingOption::Ptr());
        QCOMPARE(changed.count(), 2);
        option->setValue(true); // no longer followed
        // With no option set, latency testing is reported as enabled.
        QVERIFY(!gl.latencyTestDisabled());
        gl.stop();
    }
};

OSTREL_TEST_MAIN(TestGetLocations)
#include "tst_getlocations.moc"

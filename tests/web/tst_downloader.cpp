// Downloads against real loopback servers: the blocking downloadByUrl and the
// observable Downloader, over HTTP and HTTPS.

#include "downloader.h"
#include "httpfixture.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QSslError>
#include <QtConcurrent>

using HttpFixture::Route;
using HttpFixture::Server;

namespace {
// Mebibyte unit for the memory figures below; being qint64, products such as 1024 * kMiB are
// computed in 64 bits and do not overflow int.
constexpr qint64 kMiB = 1024 * 1024;
} // namespace

// The three servers are members, so every test function shares them and the routes installed once
// in initTestCase.
class TestDownloader : public QObject
{
    Q_OBJECT

private:
    // Plain HTTP server that carries most routes; tests that count requests clear its request log
    // first.
    Server m_http;
    // HTTPS server started with Server::TrustedByTestCa; once trustTestCa() has run, downloads to
    // it are expected to succeed.
    Server m_https;
    // HTTPS server with a self-signed certificate, used wherever an SSL handshake failure is
    // expected.
    Server m_untrusted;

private slots:
    // Runs once before all test functions. Port 0 lets each server pick a free port, and a failed
    // start aborts the whole test case through QVERIFY.
    void initTestCase()
    {
        QVERIFY(m_http.start(Server::Http));
        QVERIFY(m_https.start(Server::Https, 0, Server::TrustedByTestCa));
        QVERIFY(m_untrusted.start(Server::Https, 0, Server::SelfSigned));
        HttpFixture::trustTestCa();

        m_http.setRoute("/list.json", Route::ok("[{\"n\":\"de\"}]"));
        m_http.setRoute("/empty", Route::empty());
        m_http.setRoute("/missing", Route::withStatus(404, "nothing here"));
        m_http.setRoute("/failing", Route::withStatus(500, "broken"));
        // The redirect target is a real route, so the request counts in
        // downloadByUrl_redirectTargetNeverAsked can show that it is never fetched. The 302
        // carries its own body, "moved elsewhere", which is expected back as the data.
        m_http.setRoute("/moved", Route::redirect(m_http.url("/list.json"), 302, "moved elsewhere"));
        // A 301 without a body: the redirect is not followed and the data is empty, so the
        // download counts as no success even though no error is reported.
        m_http.setRoute("/moved-empty", Route::redirect(m_http.url("/list.json"), 301));
        // Answers only after 3000 ms, well past the 300 ms time-out of the "slower than the
        // time-out" row and the 200 ms of downloadByUrlInPool.
        m_http.setRoute("/slow", Route::slow("late", 3000));
        // Closes the connection without a response; downloadByUrl_networkErrors expects
        // RemoteHostClosedError for it.
        m_http.setRoute("/drop", Route::dropAfter(50));
        m_http.setRoute("/hang", Route::hangForever());
        // 8 MiB body, expected to stay under kDownloadByUrlMaxBytes, because
        // downloadByUrl_largeBodies expects it to succeed in full.
        m_http.setRoute("/big", Route::huge(8 * 1024 * 1024));
        // 4 MiB over the size cap, so the download must end with the "download larger than" error
        // and no data.
        m_http.setRoute("/too-big", Route::huge(kDownloadByUrlMaxBytes + 4 * 1024 * 1024));
        // Sends 2048 bytes gradually, so several progress updates arrive before the end.
        m_http.setRoute("/progress", Route::trickle(QByteArray(2048, 'x'), 512, 30));
        // 4096 bytes sent slowly, so the cancel and destroy tests can act after the first progress
        // signal but before the transfer ends.
        m_http.setRoute("/long", Route::trickle(QByteArray(4096, 'y'), 64, 50));
        // The same body on both HTTPS servers, so the certificate is the only difference between
        // them.
        m_https.setRoute("/secure.json", Route::ok("[\"secure\"]"));
        m_untrusted.setRoute("/secure.json", Route::ok("[\"secure\"]"));
    }

    // cleanup() runs after every test function. It resets the proxy installed by
    // downloadByUrl_ignoresProxy, so that proxy never reaches later tests, even when a check fails
    // midway.
    void cleanup() { QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy)); }

    // ------------------------------------------------------------ downloadByUrl

    void downloadByUrl_outcomes_data()
    {
        // Each row gives the path, the time-out in ms passed to downloadByUrl, and the expected
        // success flag, data, error text and QNetworkReply::NetworkError, stored as int.
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("errorStr");
        QTest::addColumn<int>("networkError");

        // The error text is expected empty in every row except the time-outs.
        QTest::newRow("body") << "/list.json" << 3000 << true << QByteArray("[{\"n\":\"de\"}]") << QString()
                              << int(QNetworkReply::NoError);
        // An empty answer without any error still is no success.
        QTest::newRow("empty body") << "/empty" << 3000 << false << QByteArray() << QString()
                                    << int(QNetworkReply::NoError);
        // A redirect is not followed: its own body is the data.
        QTest::newRow("redirect with body")
            << "/moved" << 3000 << true << QByteArray("moved elsewhere") << QString() << int(QNetworkReply::NoError);
        // Not followed and without a body of its own: empty data with NoError, which counts as no
        // success.
        QTest::newRow("redirect without body")
            << "/moved-empty" << 3000 << false << QByteArray() << QString() << int(QNetworkReply::NoError);
        // On a time-out, errorStr is exactly "timeout error" while networkError stays NoError, so
        // only the text tells a time-out apart.
        QTest::newRow("slower than the time-out")
            << "/slow" << 300 << false << QByteArray() << "timeout error" << int(QNetworkReply::NoError);
        QTest::newRow("never answers") << "/hang" << 300 << false << QByteArray() << "timeout error"
                                       << int(QNetworkReply::NoError);
    }

    void downloadByUrl_outcomes()
    {
        QFETCH(QString, path);
        QFETCH(int, timeout);
        QFETCH(bool, success);
        QFETCH(QByteArray, data);
        QFETCH(QString, errorStr);
        QFETCH(int, networkError);

        // The fixture turns the path into a full URL on the HTTP server's port.
        const DownloadResult r = downloadByUrl(QUrl(m_http.url(path)), timeout);
        QCOMPARE(r.isSuccess(), success);
        QCOMPARE(r.data, data);
        QCOMPARE(r.errorStr, errorStr);
        QCOMPARE(int(r.networkError), networkError);
    }

    // Proves that the redirect is not followed even behind the scenes: the source is asked once
    // and its Location target never.
    void downloadByUrl_redirectTargetNeverAsked()
    {
        // Earlier tests also hit /moved and /list.json, so the counts are reset first.
        m_http.clearRequests();
        downloadByUrl(QUrl(m_http.url("/moved")), 3000);
        QCOMPARE(m_http.requestCount("/moved"), 1);
        QCOMPARE(m_http.requestCount("/list.json"), 0);
    }

    // Each row pairs a server behaviour with the NetworkError that downloadByUrl must report for
    // it.
    void downloadByUrl_networkErrors_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("networkError");
        QTest::newRow("404") << m_http.url("/missing") << int(QNetworkReply::ContentNotFoundError);
        QTest::newRow("500") << m_http.url("/failing") << int(QNetworkReply::InternalServerError);
        QTest::newRow("closed without answer") << m_http.url("/drop") << int(QNetworkReply::RemoteHostClosedError);
        // refusingPort() gives a port with nothing listening, so the connection is refused and
        // ConnectionRefusedError is expected.
        QTest::newRow("refused") << QStringLiteral("http://127.0.0.1:%1/list.json").arg(HttpFixture::refusingPort())
                                 << int(QNetworkReply::ConnectionRefusedError);
    }

    void downloadByUrl_networkErrors()
    {
        QFETCH(QString, url);
        QFETCH(int, networkError);
        const DownloadResult r = downloadByUrl(QUrl(url), 3000);
        // Any network error means no success, no data and a non-empty error text. The text must
        // fit on one line, because newlines separate the SSL error lines seen in
        // downloadByUrl_https.
        QVERIFY(!r.isSuccess());
        QCOMPARE(int(r.networkError), networkError);
        QVERIFY(r.data.isEmpty());
        QVERIFY(!r.errorStr.isEmpty());
        QVERIFY2(!r.errorStr.contains(QLatin1Char('\n')), qPrintable(r.errorStr));
    }

    void downloadByUrl_https()
    {
        const DownloadResult ok = downloadByUrl(QUrl(m_https.url("/secure.json")), 3000);
        QVERIFY2(ok.isSuccess(), qPrintable(ok.errorStr));
        QCOMPARE(ok.data, QByteArray("[\"secure\"]"));

        // A certificate nobody vouches for: one line per SSL error, then the
        // reply's own line; nothing of the body.
        const DownloadResult bad = downloadByUrl(QUrl(m_untrusted.url("/secure.json")), 3000);
        QVERIFY(!bad.isSuccess());
        QVERIFY(bad.data.isEmpty());
        QCOMPARE(int(bad.networkError), int(QNetworkReply::SslHandshakeFailedError));
        const QStringList lines = bad.errorStr.split(QLatin1Char('\n'));
        QVERIFY2(lines.size() >= 2, qPrintable(bad.errorStr));
        // QSslError(...).errorString() yields Qt's own text for that error, so the expected line
        // is not hard-coded.
        QVERIFY2(lines.contains(QSslError(QSslError::SelfSignedCertificate).errorString()), qPrintable(bad.errorStr));
        QVERIFY(!lines.last().isEmpty());
        QVERIFY(!lines.last().contains(QSslError(QSslError::SelfSignedCertificate).errorString()));
    }

    void downloadByUrl_largeBodies()
    {
        // 20000 ms gives the large transfers enough time, so that the size cap, not the time-out,
        // decides the outcome.
        const DownloadResult big = downloadByUrl(QUrl(m_http.url("/big")), 20000);
        QVERIFY2(big.isSuccess(), qPrintable(big.errorStr));
        QCOMPARE(big.data.size(), 8 * 1024 * 1024);
        // Only the prefix of the generated body is checked, not all 8 MiB.
        QVERIFY(big.data.startsWith("[{\"l\""));

        const DownloadResult tooBig = downloadByUrl(QUrl(m_http.url("/too-big")), 20000);
        QVERIFY(!tooBig.isSuccess());
        QVERIFY(tooBig.data.isEmpty());
        // A download that crosses the cap keeps none of the bytes already received, and its text
        // starts with "download larger than".
        QVERIFY2(tooBig.errorStr.startsWith(QStringLiteral("download larger than")), qPrintable(tooBig.errorStr));
    }

    // The application's proxy must never be used: a proxy here would see the request.
    void downloadByUrl_ignoresProxy()
    {
        // A local server stands in as the HTTP proxy and answers everything with "from the proxy".
        // Its request count shows whether a download went through it.
        Server proxy;
        QVERIFY(proxy.start());
        proxy.setHandler([](const HttpFixture::Request&) { return Route::ok("from the proxy"); });
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.port()));

        const DownloadResult r = downloadByUrl(QUrl(m_http.url("/list.json")), 3000);
        QVERIFY2(r.isSuccess(), qPrintable(r.errorStr));
        QCOMPARE(r.data, QByteArray("[{\"n\":\"de\"}]"));
        // The body came from the real server, and the proxy saw nothing.
        QCOMPARE(proxy.requestCount(), 0);

        // The same check for the asynchronous Downloader; finished.wait runs the event loop for up
        // to 5 s.
        Downloader d;
        QSignalSpy finished(&d, &Downloader::finished);
        d.get(QUrl(m_http.url("/list.json")));
        QVERIFY(finished.wait(5000));
        QCOMPARE(d.result().data, QByteArray("[{\"n\":\"de\"}]"));
        QCOMPARE(proxy.requestCount(), 0);
    }

    // Several pool threads download at once, each with its own loop.
    void downloadByUrl_parallelOnPool()
    {
        // Six routes, each answering its own index after a 100 ms delay, so all six downloads
        // overlap in time.
        for (int i = 0; i < 6; ++i)
            m_http.setRoute(QStringLiteral("/p%1").arg(i), Route::slow(QByteArray::number(i), 100));
        QList<QFuture<DownloadResult>> futures;
        // QtConcurrent::run receives a function pointer, and default arguments are not available
        // through a pointer, so StopCheck() is passed explicitly.
        for (int i = 0; i < 6; ++i)
            futures << QtConcurrent::run(downloadByUrl, QUrl(m_http.url(QStringLiteral("/p%1").arg(i))), 5000,
                                         StopCheck());
        for (int i = 0; i < 6; ++i) {
            // result() blocks until each future finishes. Every download must get back its own
            // index, so answers never cross between threads.
            const DownloadResult r = futures[i].result();
            QVERIFY2(r.isSuccess(), qPrintable(r.errorStr));
            QCOMPARE(r.data, QByteArray::number(i));
        }
        // downloadByUrlInPool with a 200 ms time-out against the 3000 ms route must report
        // "timeout error".
        const DownloadResult inPool = downloadByUrlInPool(QUrl(m_http.url("/slow")), 200);
        QCOMPARE(inPool.errorStr, QStringLiteral("timeout error"));
    }

    // ------------------------------------------------------------ Downloader

    void downloader_terminalEvents_data()
    {
        // Each row gives the URL, the final Downloader::State as int, whether the text passed with
        // finished is empty, and the expected data.
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("emptyError");
        QTest::addColumn<QByteArray>("data");

        QTest::newRow("finished") << m_http.url("/list.json") << int(Downloader::StateCompleted) << true
                                  << QByteArray("[{\"n\":\"de\"}]");
        QTest::newRow("redirect not followed")
            << m_http.url("/moved") << int(Downloader::StateCompleted) << true << QByteArray("moved elsewhere");
        QTest::newRow("https trusted") << m_https.url("/secure.json") << int(Downloader::StateCompleted) << true
                                       << QByteArray("[\"secure\"]");
        QTest::newRow("404") << m_http.url("/missing") << int(Downloader::StateCompletedWithError) << false
                             << QByteArray();
        QTest::newRow("refused") << QStringLiteral("http://127.0.0.1:%1/x").arg(HttpFixture::refusingPort())
                                 << int(Downloader::StateCompletedWithError) << false << QByteArray();
        QTest::newRow("untrusted certificate")
            << m_untrusted.url("/secure.json") << int(Downloader::StateCompletedWithError) << false << QByteArray();
    }

    // Each download ends exactly once, with the state, the text and the data
    // of its first terminal event.
    void downloader_terminalEvents()
    {
        QFETCH(QString, url);
        QFETCH(int, state);
        QFETCH(bool, emptyError);
        QFETCH(QByteArray, data);

        // The QScopedPointer owns the Downloader and deletes it when the test function returns.
        QScopedPointer<Downloader> d(downloadWithController(QUrl(url)));
        QSignalSpy finished(d.data(), &Downloader::finished);
        QSignalSpy stateChanged(d.data(), &Downloader::stateChanged);
        QVERIFY(finished.wait(5000));
        // Any late event of the same reply is ignored: waited for until the
        // reply is gone.
        QTRY_VERIFY_WITH_TIMEOUT(replyGone(*d), 30000);
        // Exactly one finished and one stateChanged, even after waiting until the reply is gone.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(stateChanged.count(), 1);
        QCOMPARE(int(d->state()), state);
        // The first argument of finished is the error text; it is empty on success.
        const QString error = finished.first().first().toString();
        QCOMPARE(error.isEmpty(), emptyError);
        QCOMPARE(d->result().data, data);
        if (!emptyError) {
            // The full errorStr ends with the text passed with finished; for certificate errors,
            // SSL lines come before it.
            QVERIFY(d->result().errorStr.endsWith(error));
            QVERIFY(!d->result().isSuccess());
        }
    }

    // The asynchronous counterpart of the HTTPS check. The first line is the SSL error, and the
    // last line, the reply's own text, is exactly what finished carried: "SSL handshake failed".
    void downloader_sslErrorsListedBeforeReplyText()
    {
        Downloader d;
        QSignalSpy finished(&d, &Downloader::finished);
        d.get(QUrl(m_untrusted.url("/secure.json")));
        QVERIFY(finished.wait(5000));
        const QStringList lines = d.result().errorStr.split(QLatin1Char('\n'));
        QVERIFY2(lines.size() >= 2, qPrintable(d.result().errorStr));
        QCOMPARE(lines.first(), QSslError(QSslError::SelfSignedCertificate).errorString());
        QCOMPARE(lines.last(), finished.first().first().toString());
        QCOMPARE(lines.last(), QStringLiteral("SSL handshake failed"));
    }

    void downloader_cancel()
    {
        // Before anything runs: nothing happens.
        Downloader idle;
        QSignalSpy idleFinished(&idle, &Downloader::finished);
        // A cancel with nothing running changes no state and emits nothing.
        idle.cancelDownload();
        QCOMPARE(int(idle.state()), int(Downloader::StateNone));
        QCOMPARE(idleFinished.count(), 0);

        // During a download: ends once, with an error.
        Downloader d;
        QSignalSpy finished(&d, &Downloader::finished);
        QSignalSpy progress(&d, &Downloader::downloadProgress);
        d.get(QUrl(m_http.url("/long")));
        // The first progress signal means the reply is in flight when it is cancelled.
        QVERIFY(progress.wait(5000));
        d.cancelDownload();
        // The finished caused by the cancel may arrive through the event loop, hence the polling
        // QTRY.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
        d.cancelDownload(); // a second cancel finds no reply
        // Once the reply is deleted, no late signal of it can still be pending, so the count that
        // follows is final.
        QTRY_VERIFY_WITH_TIMEOUT(replyGone(d), 30000);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(int(d.state()), int(Downloader::StateCompletedWithError));
        // A cancel reports OperationCanceledError and drops any partial data.
        QCOMPARE(int(d.result().networkError), int(QNetworkReply::OperationCanceledError));
        QVERIFY(d.result().data.isEmpty());
    }

    void downloader_destroyedWhileRunning()
    {
        // A raw pointer, because the test deletes the object itself in the middle of the transfer.
        auto* d = downloadWithController(QUrl(m_http.url("/long")));
        QSignalSpy progress(d, &Downloader::downloadProgress);
        QVERIFY(progress.wait(5000));
        delete d; // its reply with it: nothing of it comes later
        // The server is still serving.
        QVERIFY(downloadByUrl(QUrl(m_http.url("/list.json")), 3000).isSuccess());
    }

    void downloader_progress()
    {
        Downloader d;
        QSignalSpy percent(&d, &Downloader::receivedPercentageChanged);
        QSignalSpy finished(&d, &Downloader::finished);
        d.get(QUrl(m_http.url("/progress")));
        QVERIFY(finished.wait(5000));
        // The total is known, 2048, and all of it arrived.
        QCOMPARE(d.bytesTotal(), qint64(2048));
        QCOMPARE(d.bytesReceived(), qint64(2048));
        QCOMPARE(d.receivedPercentage(), 100.0);
        QVERIFY(!percent.isEmpty());
        // Every percentage that was emitted lies in (0, 100]. qAsConst stops the range-for from
        // detaching the spy's list.
        for (const auto& args : qAsConst(percent)) {
            const double v = args.first().toDouble();
            QVERIFY(v > 0 && v <= 100);
        }
    }

    // Pins the rule: received * 100 / total, truncated to two decimals, and 0 when the total is
    // unknown (-1) or zero. For example, 1/3 gives 33.333…, which becomes 33.33, and 2/3 gives
    // 66.66, not 66.67.
    void downloader_percentageRule_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<double>("percent");
        QTest::newRow("quarter") << qint64(512) << qint64(2048) << 25.0;
        QTest::newRow("truncated, not rounded") << qint64(1) << qint64(3) << 33.33;
        QTest::newRow("two thirds") << qint64(2) << qint64(3) << 66.66;
        QTest::newRow("all") << qint64(7) << qint64(7) << 100.0;
        QTest::newRow("total unknown") << qint64(100) << qint64(-1) << 0.0;
        QTest::newRow("total zero") << qint64(0) << qint64(0) << 0.0;
    }

    void downloader_percentageRule()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(double, percent);
        Downloader d;
        d.setTotal(total);
        d.setBytesReceived(received);
        // QCOMPARE on doubles compares fuzzily, so the literal 33.33 matches the truncated result.
        QCOMPARE(d.getReceivedPercentage(), percent);
    }

    void downloader_settersEmitOnChangeOnly()
    {
        Downloader d;
        QSignalSpy received(&d, &Downloader::bytesReceivedChanged);
        QSignalSpy total(&d, &Downloader::bytesTotalChanged);
        QSignalSpy percent(&d, &Downloader::receivedPercentageChanged);
        d.setBytesReceived(10);
        d.setBytesReceived(10);
        d.setTotal(20);
        d.setTotal(20);
        d.setReceivedPercentage(50.0);
        d.setReceivedPercentage(50.0);
        // Each setter emits only when the value changes, so two identical calls yield one signal
        // each.
        QCOMPARE(received.count(), 1);
        QCOMPARE(received.first().first().toLongLong(), 10);
        QCOMPARE(total.count(), 1);
        QCOMPARE(percent.count(), 1);
        QCOMPARE(percent.first().first().toDouble(), 50.0);
    }

    // A server that sends gzip although asked for the plain body: both kinds
    // of download fail (never a success with an empty body), and neither
    // inflates the answer, so memory stays far below the inflated size.
    void compressedAnswersFailWithinCaps()
    {
        // 1 GiB of zeros once inflated; the next line checks that it compresses to under 4 MiB.
        const qint64 inflated = 1024 * kMiB; // above both caps
        const QByteArray bomb = HttpFixture::gzipOfZeros(inflated);
        QVERIFY(!bomb.isEmpty() && bomb.size() < 4 * kMiB);
        Route route = Route::ok(bomb, "application/json");
        // Declares gzip although both downloads ask for the identity encoding, as the header check
        // at the end shows.
        route.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
        m_http.setRoute("/bomb.json", route);
        m_http.clearRequests();

        // Resets the peak so the measurement covers only the two downloads below.
        QVERIFY(HttpFixture::resetPeakMemory());
        const DownloadResult r = downloadByUrl(QUrl(m_http.url("/bomb.json")), 30000);
        QVERIFY(!r.isSuccess());
        QVERIFY(r.data.isEmpty());
        // The failure must come from the compressed answer itself, not from the 30 s time-out.
        QVERIFY2(!r.errorStr.isEmpty() && r.errorStr != QLatin1String("timeout error"), qPrintable(r.errorStr));

        Downloader d;
        QSignalSpy finished(&d, &Downloader::finished);
        d.get(QUrl(m_http.url("/bomb.json")));
        QVERIFY(finished.wait(30000));
        QTRY_VERIFY_WITH_TIMEOUT(replyGone(d), 30000);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(int(d.state()), int(Downloader::StateCompletedWithError));
        QVERIFY(!finished.first().first().toString().isEmpty());
        QVERIFY(!d.result().isSuccess());
        QVERIFY(d.result().data.isEmpty());

#if OSTREL_PEAK_MEMORY_MEANINGFUL
        // The peak must stay below 256 MiB, a quarter of the inflated size. It is checked only
        // where the build marks the measurement as meaningful.
        const qint64 peak = HttpFixture::peakMemoryBytes();
        QVERIFY2(peak > 0 && peak < 256 * kMiB, qPrintable(QString::number(peak)));
#endif
        // Both asked for the body as it is.
        const QList<HttpFixture::Request> requests = m_http.requests();
        // Exactly two requests, one per kind of download, so neither one retried.
        QCOMPARE(requests.size(), 2);
        for (const HttpFixture::Request& request : requests)
            QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity"));
    }

    // A stop request ends a download in flight at once, whether the server
    // never answers or sends its answer slowly.
    void stopEndsTheDownloadInFlight_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("never answers") << "/hang";
        QTest::newRow("trickles") << "/stop-trickle";
    }

    void stopEndsTheDownloadInFlight()
    {
        QFETCH(QString, path);
        // Set inside the test because its rows share it. It sends 100000 bytes slowly enough that
        // the transfer cannot end before the stop.
        m_http.setRoute("/stop-trickle", Route::trickle(QByteArray(100000, 'z'), 10, 100));
        m_http.clearRequests();
        // The FetchStop is shared between this thread and the pool thread through the Ptr that the
        // lambda captures by value.
        FetchStop::Ptr stop(new FetchStop);
        QFuture<DownloadResult> future = QtConcurrent::run(
            [this, path, stop]() { return downloadByUrlInPool(QUrl(m_http.url(path)), 60000, stopCheck(stop)); });
        // The stop is given only after the request has reached the server, so it hits a download
        // in flight.
        QTRY_COMPARE_WITH_TIMEOUT(m_http.requestCount(path), 1, 5000);
        QElapsedTimer elapsed;
        elapsed.start();
        stop->stop();
        QVERIFY(QTest::qWaitFor([&future]() { return future.isFinished(); }, 5000));
        // The download must end within 5 s despite its 60000 ms time-out.
        QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
        const DownloadResult r = future.result();
        QVERIFY(!r.isSuccess());
        // The text "stopped" sets a stop apart from a time-out or a network error.
        QCOMPARE(r.errorStr, QStringLiteral("stopped"));
        // A stopped check never starts a download.
        m_http.clearRequests();
        // The stop check is already set, so the request count of 0 shows that it is tested before
        // any connection is made.
        QCOMPARE(downloadByUrl(QUrl(m_http.url("/list.json")), 3000, stopCheck(stop)).errorStr,
                 QStringLiteral("stopped"));
        QCOMPARE(m_http.requestCount(), 0);
    }

private:
    // The reply, a child of the downloader, is deleted once released: no
    // event of it can come after.
    static bool replyGone(const Downloader& d)
    {
        // findChildren searches the whole subtree; the list is empty once the reply has been
        // deleted.
        return d.findChildren<QNetworkReply*>().isEmpty();
    }
};

OSTREL_TEST_MAIN(TestDownloader, TestMain::Core)
#include "tst_downloader.moc"

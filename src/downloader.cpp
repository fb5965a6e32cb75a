/*
 * Fetches URLs direct, never through a proxy, with byte caps and a refusal of compressed answers,
 * in three ways. downloadByUrl blocks its caller while a local event loop runs one GET against a
 * time-out and an optional stop check; downloadByUrlInPool runs that same function on a pool
 * thread. Downloader is the asynchronous form: it holds one reply, reports progress through its
 * setters and signals, and emits finished once, ignoring signals from any reply that is no longer
 * current. fetchFirstUsable tries a list of URLs in passes with growing time-outs until a caller's
 * predicate accepts a body, and DownloadResult gathers the error texts on the way.
 */
#include "downloader.h"

#include "log.h"
#include "util/nestedwait.h"
#include "utils.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QSslError>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include <cmath>
#include <memory>

namespace {

// Every download goes direct, whatever the system proxy says.
void setNoProxy(QNetworkAccessManager& manager)
{
    qInfo().noquote() << Q_FUNC_INFO << "GetNews proxy: " << manager.proxy();
    // Replaced only when some proxy is set, so the second log line appears only when something
    // changed.
    if (manager.proxy().type() != QNetworkProxy::NoProxy) {
        manager.setProxy(QNetworkProxy(QNetworkProxy::NoProxy, QString(), 0, QString(), QString()));
        qInfo().noquote() << Q_FUNC_INFO << "GetNews set no proxy: " << manager.proxy();
    }
}

QString tooLargeText(qint64 limit)
{
    return QStringLiteral("download larger than %1 bytes").arg(limit);
}

// How often a running download looks at its stop request.
constexpr int kStopPollMs = 20;

// A GET that asks for the body as it is: the network layer would otherwise
// ask for gzip and inflate the whole answer before the size caps see a byte.
QNetworkRequest identityRequest(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

// The coding of an answer that came compressed although the request asked
// for none; empty for a plain answer.
QByteArray unaskedContentEncoding(const QNetworkReply& reply)
{
    // Compared case-insensitively after trimming: " Identity" counts as plain, while "GZIP" is
    // returned unchanged.
    const QByteArray coding = reply.rawHeader("Content-Encoding").trimmed();
    if (coding.isEmpty() || coding.toLower() == "identity")
        return QByteArray();
    return coding;
}

QString compressedText(const QByteArray& coding)
{
    // The header is cut to 64 bytes and passed through logSafe before it reaches the log or a
    // result.
    return QStringLiteral("compressed answer refused (Content-Encoding: %1)")
        .arg(logSafe(QString::fromLatin1(coding.left(64))));
}

} // namespace

// The one word a stop leaves in results and error lists, whichever path noticed it.
const QString kDownloadStoppedText = QStringLiteral("stopped");

StopCheck stopCheck(const FetchStop::Ptr& stop)
{
    // A null stop gives an empty function; every caller here tests it before calling, so it means
    // never stopped.
    if (!stop)
        return StopCheck();
    // The shared pointer is captured by value, so the stop object lives as long as the check.
    return [stop]() { return stop->isStopped(); };
}

// ---------------------------------------------------------------- DownloadResult

bool DownloadResult::isSuccess() const
{
    // An error-free answer with an empty body still counts as a failure.
    return errorStr.isEmpty() && networkError == QNetworkReply::NoError && !data.isEmpty();
}

QString DownloadResult::failureText() const
{
    // That case would otherwise yield an empty text, so it gets a name of its own.
    if (errorStr.isEmpty() && networkError == QNetworkReply::NoError && data.isEmpty())
        return QStringLiteral("empty answer");
    return errorStr;
}

void DownloadResult::appendError(const QString& err)
{
    // Texts are joined by newlines: "a" then "b" gives "a\nb"; Downloader's finished handler
    // reports only the last line.
    if (!errorStr.isEmpty())
        errorStr += QLatin1Char('\n');
    errorStr += err;
}

// ---------------------------------------------------------------- downloadByUrl

DownloadResult downloadByUrl(const QUrl& url, int timeout, const StopCheck& stopped)
{
    DownloadResult result;
    result.networkError = QNetworkReply::NoError;
    // Checked before any network object exists, so a stop already set costs no request.
    if (stopped && stopped()) {
        result.networkError = QNetworkReply::OperationCanceledError;
        result.appendError(kDownloadStoppedText);
        return result;
    }

    // Single-shot: after the loop, a timer that is no longer active means the time-out is what
    // ended it.
    QTimer timer;
    timer.setSingleShot(true);
    QNetworkAccessManager manager;
    setNoProxy(manager);

    // The SSL errors are only recorded; the reply then ends with an error of its own, whose text
    // is added below.
    ASSERT_CONNECT(QObject::connect(&manager, &QNetworkAccessManager::sslErrors, &manager,
                                    [&result](QNetworkReply*, const QList<QSslError>& errors) {
                                        for (const QSslError& e : errors)
                                            result.appendError(e.errorString());
                                    }));

    const NestedWait wait;
    QEventLoop loop;
    ASSERT_CONNECT(QObject::connect(&manager, &QNetworkAccessManager::finished, &loop, &QEventLoop::quit));
    ASSERT_CONNECT(QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit));

    // Declared after the manager, so the reply is destroyed first when the function returns.
    std::unique_ptr<QNetworkReply> reply(manager.get(identityRequest(url)));
    bool tooLarge = false;
    QByteArray compressed;
    bool stopRequested = false;
    // Reacts only to the first coding seen, so the reply is aborted once.
    ASSERT_CONNECT(QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&reply, &compressed]() {
        if (!compressed.isEmpty())
            return;
        compressed = unaskedContentEncoding(*reply);
        if (!compressed.isEmpty())
            reply->abort(); // ends with OperationCanceledError
    }));
    ASSERT_CONNECT(QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop,
                                    [&reply, &tooLarge](qint64 received, qint64) {
                                        // The flag keeps later progress signals from aborting
                                        // again.
                                        if (received > kDownloadByUrlMaxBytes && !tooLarge) {
                                            tooLarge = true;
                                            reply->abort(); // ends with OperationCanceledError
                                        }
                                    }));
    QTimer stopPoll;
    if (stopped) {
        ASSERT_CONNECT(QObject::connect(&stopPoll, &QTimer::timeout, &loop, [&]() {
            // Quits the loop with the reply still running; the reply is then deleted on return.
            if (stopped()) {
                stopRequested = true;
                loop.quit();
            }
        }));
        stopPoll.start(kStopPollMs);
    }
    timer.start(timeout);
    // A reply that is already finished has emitted finished before the connection existed, and
    // exec would then wait for the whole time-out.
    if (!reply->isFinished())
        loop.exec();
    stopPoll.stop();

    result.networkError = reply->error();
    // The causes are checked in this order: stop, time-out, size cap, compression, network error.
    // A size abort leaves OperationCanceledError as networkError, but the text names the cap.
    if (stopRequested) {
        result.networkError = QNetworkReply::OperationCanceledError;
        result.appendError(kDownloadStoppedText);
    } else if (!timer.isActive()) {
        result.appendError(QStringLiteral("timeout error"));
    } else if (tooLarge) {
        result.appendError(tooLargeText(kDownloadByUrlMaxBytes));
    } else if (!compressed.isEmpty()) {
        result.appendError(compressedText(compressed));
    } else if (reply->error() != QNetworkReply::NoError) {
        result.appendError(reply->errorString());
    } else {
        // The body is read only when nothing went wrong.
        result.data = reply->readAll();
    }
    return result;
}

DownloadResult downloadByUrlInPool(const QUrl& url, int timeout, const StopCheck& stopped)
{
    // Blocks the calling thread until the pool thread is done; downloadByUrl's own event loop
    // drives the network there.
    QFuture<DownloadResult> future = QtConcurrent::run(downloadByUrl, url, timeout, stopped);
    return future.result();
}

// ---------------------------------------------------------------- Downloader

Downloader::Downloader(QObject* parent)
    : QObject(parent)
{
}

// Signals sent while the reply goes away must not reach a Downloader that is being destroyed.
Downloader::~Downloader()
{
    // The reply (and its manager) are children and go with this object.
    if (m_reply)
        m_reply->disconnect(this);
}

Downloader* downloadWithController(const QUrl& url)
{
    // No parent: the caller owns the returned object.
    auto* downloader = new Downloader(nullptr);
    downloader->get(url);
    return downloader;
}

void Downloader::get(const QUrl& url)
{
    m_result.networkError = QNetworkReply::NoError;
    // If no reply comes back, the manager is freed with deleteLater.
    auto* manager = new QNetworkAccessManager();
    setNoProxy(*manager);
    ASSERT_CONNECT(connect(manager, &QNetworkAccessManager::sslErrors, this,
                           [this](QNetworkReply* reply, const QList<QSslError>& errors) {
                               if (!isCurrent(reply))
                                   return;
                               for (const QSslError& e : errors)
                                   errAppend(e.errorString());
                           }));

    QNetworkReply* reply = manager->get(identityRequest(url));
    if (!reply) {
        qCritical().noquote() << Q_FUNC_INFO << "reply = null";
        manager->deleteLater();
        return;
    }
    // The reply is a child of this object and the manager a child of the reply, so both go with
    // the Downloader; the shared pointer's deleter is deleteLater, so dropping it inside a reply
    // signal does not delete the reply under its own emit.
    m_reply = QSharedPointer<QNetworkReply>(reply, &QObject::deleteLater);
    reply->setParent(this);
    manager->setParent(reply);

    ASSERT_CONNECT(connect(reply, &QNetworkReply::finished, this, [this, reply]() {
        if (!isCurrent(reply))
            return;
        qDebug().noquote() << Q_FUNC_INFO << "QNetworkReply::finished";
        // A download given up (too large, compressed) is never a success,
        // whatever order the reply reports its end in.
        if (reply->error() != QNetworkReply::NoError || !m_result.errorStr.isEmpty()) {
            if (reply->error() != QNetworkReply::NoError && m_result.networkError == QNetworkReply::NoError)
                m_result.networkError = reply->error();
            if (m_result.errorStr.isEmpty())
                errAppend(reply->errorString());
            // Passes on only the last line: "x\nOperation canceled" gives "Operation canceled".
            finishWithError(m_result.errorStr.section(QLatin1Char('\n'), -1));
            return;
        }
        m_result.data = reply->readAll();
        qDebug().noquote() << Q_FUNC_INFO << "downloaded" << m_result.data.size() << "byte";
        setState(StateCompleted);
        releaseReply();
        emit finished(QString());
    }));
    ASSERT_CONNECT(connect(reply, &QNetworkReply::errorOccurred, this, &Downloader::onDownloadError));
    // When the size is unknown, total may be -1, and the percentage then stays at 0.
    ASSERT_CONNECT(connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64 total) {
        if (!isCurrent(reply))
            return;
        setTotal(total);
        setBytesReceived(received);
        setReceivedPercentage(getReceivedPercentage());
        emit downloadProgress(received, total);
        // The cap is compared with the running total, so the abort comes on the first signal past
        // it.
        if (received > kDownloaderMaxBytes) {
            qWarning().noquote() << Q_FUNC_INFO << tooLargeText(kDownloaderMaxBytes);
            errAppend(tooLargeText(kDownloaderMaxBytes));
            reply->abort(); // arrives as an error
        }
    }));
    ASSERT_CONNECT(connect(reply, &QNetworkReply::sslErrors, this, [this, reply](const QList<QSslError>& errors) {
        if (!isCurrent(reply))
            return;
        qDebug().noquote() << Q_FUNC_INFO << "QNetworkReply::sslErrors" << errors;
        // The reply has not failed yet at this point, so its own text would
        // only say "Unknown error"; name what is about to happen instead.
        const QString text = reply->error() != QNetworkReply::NoError ? reply->errorString()
                                                                      : QStringLiteral("SSL handshake failed");
        errAppend(text);
        // The first SSL error ends the download; later signals of this reply are no longer
        // current.
        finishWithError(text);
    }));
    ASSERT_CONNECT(connect(reply, &QNetworkReply::redirected, this, [](const QUrl& to) {
        qDebug().noquote() << Q_FUNC_INFO << "QNetworkReply::redirected" << logSafe(to.toString());
    }));
    ASSERT_CONNECT(connect(reply, &QNetworkReply::preSharedKeyAuthenticationRequired, this, []() {
        qDebug().noquote() << Q_FUNC_INFO << "QNetworkReply::preSharedKeyAuthenticationRequired";
    }));
    ASSERT_CONNECT(connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply]() {
        qDebug().noquote() << Q_FUNC_INFO << "QNetworkReply::metaDataChanged";
        if (!isCurrent(reply))
            return;
        const QByteArray coding = unaskedContentEncoding(*reply);
        if (coding.isEmpty())
            return;
        qWarning().noquote() << Q_FUNC_INFO << compressedText(coding);
        errAppend(compressedText(coding));
        // Aborted on the first headers that name a coding, before any body is kept.
        reply->abort(); // arrives as an error
    }));
}

DownloadResult Downloader::result() const
{
    return m_result;
}

double Downloader::getReceivedPercentage() const
{
    if (m_bytesTotal <= 0)
        return 0;
    // Truncated to two decimals: 1234 of 10000 gives 12.34, and 99999 of 100000 gives 99.99 rather
    // than 100.
    return std::trunc(double(m_bytesReceived) / double(m_bytesTotal) * 10000.0) / 100.0;
}

void Downloader::setBytesReceived(qint64 bytesReceived)
{
    if (m_bytesReceived == bytesReceived)
        return;
    m_bytesReceived = bytesReceived;
    emit bytesReceivedChanged(m_bytesReceived);
}

void Downloader::setTotal(qint64 bytesTotal)
{
    if (m_bytesTotal == bytesTotal)
        return;
    m_bytesTotal = bytesTotal;
    emit bytesTotalChanged(m_bytesTotal);
}

void Downloader::setReceivedPercentage(double receivedPercentage)
{
    if (qFuzzyCompare(m_receivedPercentage, receivedPercentage))
        return;
    m_receivedPercentage = receivedPercentage;
    emit receivedPercentageChanged(m_receivedPercentage);
}

void Downloader::cancelDownload()
{
    try {
        qDebug().noquote() << Q_FUNC_INFO << "reply:" << m_reply.data();
        // The abort comes back as an error signal, which ends the download with an error; without
        // a reply it does nothing.
        if (m_reply)
            m_reply->abort();
    }
    ALOG_CATCHALL("Downloader::cancelDownload")
}

void Downloader::errAppend(QString err)
{
    m_result.appendError(err);
}

void Downloader::onDownloadError(QNetworkReply::NetworkError error)
{
    // The sender is the reply that emitted errorOccurred.
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || !isCurrent(reply))
        return;
    const QString text = reply->errorString();
    qDebug().noquote() << Q_FUNC_INFO << logSafe(text) << int(error);
    m_result.networkError = error;
    errAppend(text);
    finishWithError(text);
}

void Downloader::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(m_state);
}

bool Downloader::isCurrent(QObject* reply) const
{
    // Once a download has finished or failed, no signal counts as current any more.
    return m_state == StateNone && m_reply && m_reply.data() == reply;
}

void Downloader::finishWithError(const QString& error)
{
    // The state changes before the reply is released, so signals sent meanwhile are no longer
    // current.
    setState(StateCompletedWithError);
    releaseReply();
    emit finished(error);
}

void Downloader::releaseReply()
{
    if (!m_reply)
        return;
    // Later signals of this reply must not reach us (a finished after an error).
    m_reply->disconnect(this);
    // Dropping the last reference runs the deleteLater deleter.
    m_reply.reset(); // deleteLater, never inside its own signal
}

bool fetchFirstUsable(const QStringList& urls, FetchPacing pacing, QStringList& errors,
                      const std::function<bool(const QByteArray&)>& usable, const StopCheck& stopped)
{
    const auto stopRequested = [&stopped]() { return stopped && stopped(); };
    for (int pass = 1; pass <= kFetchPasses; ++pass) {
        // The time-out grows linearly with the pass: a step of 2000 gives 2000, 4000 and 6000 ms
        // for passes 1, 2 and 3.
        const int timeout = pacing.timeoutStepMs * pass;
        for (const QString& url : urls) {
            if (stopRequested()) {
                errors.append(kDownloadStoppedText);
                return false;
            }
            const DownloadResult download = downloadByUrlInPool(QUrl(url), timeout, stopped);
            // A failure caused by a stop ends the whole search; any other failure is recorded, and
            // the next URL is tried.
            if (!download.isSuccess()) {
                if (stopRequested()) {
                    errors.append(kDownloadStoppedText);
                    return false;
                }
                errors.append(download.failureText());
                continue;
            }
            // A body the predicate rejects adds no error text.
            if (usable(download.data)) {
                // On success the caller gets an empty error list, whatever earlier URLs reported.
                errors.clear();
                return true;
            }
        }
        // The pause between passes, in slices so a stop need not wait for it.
        QDeadlineTimer pause(qMax(0, pacing.passPauseMs));
        // Each slice lasts between 1 ms and kStopPollMs: a pause of 50 ms sleeps 20, 20 and then
        // 10.
        while (!pause.hasExpired() && !stopRequested())
            QThread::msleep(static_cast<unsigned long>(qBound<qint64>(1, pause.remainingTime(), kStopPollMs)));
    }
    // Catches a stop noticed during the last pause.
    if (stopRequested())
        errors.append(kDownloadStoppedText);
    return false;
}

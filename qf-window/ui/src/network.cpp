/*
 * Keeps a QML engine from loading anything over the network. keep_off_network() gives the engine a
 * factory whose managers check the scheme of each request: local ones go on to Qt, others are
 * logged and answered with a RefusedReply. QML thus sees an ordinary failed load.
 */
#include "qf/installer/gui/network.hpp"

#include <QMetaObject>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QQmlEngine>
#include <QUrl>

#include "qf/common/log.hpp"

namespace qf::installer::gui {

namespace {

constexpr std::string_view kTarget = "qf_installer::gui";

// Finishes with an error as soon as the loop runs again; never connects.
class RefusedReply final : public QNetworkReply {
public:
    RefusedReply(const QNetworkRequest& request, QNetworkAccessManager::Operation op, QObject* parent)
        : QNetworkReply(parent) {
        setRequest(request);
        setUrl(request.url());
        setOperation(op);
        // Opening clears the error text: open first.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        setError(QNetworkReply::ContentAccessDenied,
                 QStringLiteral("refused %1: the window does not reach the network").arg(request.url().scheme()));
        setFinished(true);
        // Queued because the caller can connect to the reply only after createRequest() has
        // returned; signals sent from the constructor would reach nobody. If the reply is deleted
        // first, the call is dropped with it.
        QMetaObject::invokeMethod(
            this,
            [this] {
                emit errorOccurred(QNetworkReply::ContentAccessDenied);
                emit finished();
            },
            Qt::QueuedConnection);
    }

    // There is no transfer to stop, as the outcome is fixed in the constructor.
    void abort() override {}
    qint64 bytesAvailable() const override { return 0; }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
};

class LocalOnlyManager final : public QNetworkAccessManager {
public:
    LocalOnlyManager(LocalOnlyNetwork& factory, QObject* parent) : QNetworkAccessManager(parent), factory_(factory) {}

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* data) override {
        const QUrl url = request.url();
        // Only these requests reach Qt's own manager; the check comes first, so a refused one
        // opens no connection.
        if (window_scheme(url.scheme())) return QNetworkAccessManager::createRequest(op, request, data);
        factory_.refused(url);
        return new RefusedReply(request, op, this);
    }

private:
    LocalOnlyNetwork& factory_;
};

}  // namespace

bool window_scheme(const QString& scheme) {
    // An address without a scheme matches none of these and is refused.
    const QString s = scheme.toLower();
    return s == QLatin1String("qrc") || s == QLatin1String("file") || s == QLatin1String("data") ||
           s == QLatin1String("image");
}

QNetworkAccessManager* LocalOnlyNetwork::create(QObject* parent) { return new LocalOnlyManager(*this, parent); }

void LocalOnlyNetwork::refused(const QUrl& url) {
    // The address without its user, query and fragment: a package's link
    // may carry a key.
    const QString shown = url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    {
        // Qt may use the factory's managers from several threads, so the set is locked. The lock
        // ends before the log is written. Each shown address is logged once, and links that differ
        // only in their query count as the same.
        QMutexLocker lock(&mutex_);
        if (refused_.contains(shown)) return;
        refused_.insert(shown);
    }
    qf::log::warn(kTarget, "window: refused to load {}: the window does not reach the network", shown.toStdString());
}

void keep_off_network(QQmlEngine& engine) {
    // The engine does not take ownership of the factory, and the managers keep a reference to it,
    // so it has to outlive them. Engines share it, and with it the set of addresses already
    // logged.
    static LocalOnlyNetwork factory;
    engine.setNetworkAccessManagerFactory(&factory);
}

}  // namespace qf::installer::gui

#pragma once

// The window's QML engine never reaches the network. Whatever a package's
// text or picture path names, the engine only reads what is its own: qrc
// resources, local files, data addresses and the image providers. Any other
// request gets an error reply at once, without a socket, and each refused
// address is logged once, at warn.

#include <QMutex>
#include <QQmlNetworkAccessManagerFactory>
#include <QSet>
#include <QString>

class QQmlEngine;
class QUrl;

namespace qf::installer::gui {

// qrc, file, data and image (the providers): what the window may read.
bool window_scheme(const QString& scheme);

class LocalOnlyNetwork : public QQmlNetworkAccessManagerFactory {
public:
    // Called by the engine from its loader threads too.
    QNetworkAccessManager* create(QObject* parent) override;

    // Logs `url` at warn unless it was refused before.
    void refused(const QUrl& url);

private:
    QMutex mutex_;
    QSet<QString> refused_;
};

// Gives the engine the program's one local-only factory; before anything
// loads. The factory outlives every engine.
void keep_off_network(QQmlEngine& engine);

}  // namespace qf::installer::gui

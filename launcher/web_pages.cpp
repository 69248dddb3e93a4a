#include "launcher/web_pages.h"

#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>

#include "desktop/installed_files.h"

namespace {

constexpr int kFetchTimeoutMs = 5000;
// The pages are a few kilobytes; a server that sends more is cut off.
constexpr qint64 kMaxPageBytes = 1 << 20;

QString setting(const char* name) {
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Velbrook", "Zantro");
    return settings.value(name).toString().trimmed();
}

bool isWebAddress(const QUrl& url) {
    return url.isValid() && (url.scheme() == "https" || url.scheme() == "http") && !url.host().isEmpty();
}

}  // namespace

QString UpdateServerSetting() {
    return setting("UpdateServer");
}
QString SupportAddressSetting() {
    return setting("SupportAddress");
}

QUrl UpdateServerPage(const QString& path) {
    QString server = UpdateServerSetting();
    if (server.isEmpty()) {
        return {};
    }
    if (!server.contains("://")) {
        server = "https://" + server;
    }
    QUrl url(server, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != "https" || url.host().isEmpty()) {
        return {};
    }
    url.setPath(path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QUrl SupportPage() {
    const QUrl url(SupportAddressSetting(), QUrl::StrictMode);
    return isWebAddress(url) ? url : QUrl();
}

QString LocalPagePath(const QString& name) {
    return InstalledFile("ad/" + name);
}

BrowserPane::BrowserPane(QWidget* parent) : QTextBrowser(parent) {
    // The pages are ours or the publisher's: the browser's own menu (copy, select all, view source in
    // other browsers) has nothing to offer, so a right click does nothing.
    setContextMenuPolicy(Qt::PreventContextMenu);
    viewport()->setContextMenuPolicy(Qt::PreventContextMenu);
    setOpenLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) {
        const QUrl base = m_remotePage ? m_serverPage : source();
        const QUrl target = base.resolved(link);
        if (isWebAddress(target)) {
            QDesktopServices::openUrl(target);
        } else if (!m_remotePage && target.isLocalFile()) {
            setSource(target);
        }
    });
}

void BrowserPane::showPage(const QString& serverPath, const QString& localName) {
    const QUrl url = UpdateServerPage(serverPath);
    if (url.isEmpty()) {
        showLocal(localName);
        return;
    }
    if (m_network == nullptr) {
        m_network = new QNetworkAccessManager(this);
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(kFetchTimeoutMs);
    QNetworkReply* reply = m_network->get(request);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxPageBytes) {
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, localName, url] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status != 200) {
            showLocal(localName);
            return;
        }
        // A page from the server brings no pictures or style sheets along: nothing it names is loaded,
        // so it can never make the pane read a local file.
        m_remotePage = true;
        m_serverPage = url;
        setHtml(QString::fromUtf8(reply->read(kMaxPageBytes)));
        emit pageLoaded();
    });
}

QVariant BrowserPane::loadResource(int type, const QUrl& name) {
    if (m_remotePage) {
        return {};
    }
    return QTextBrowser::loadResource(type, name);
}

void BrowserPane::showLocal(const QString& localName) {
    m_remotePage = false;
    const QString path = LocalPagePath(localName);
    if (!path.isEmpty()) {
        setSource(QUrl::fromLocalFile(path));
    } else {
        setPlainText(QString("无法打开页面 ad/%1").arg(localName));
    }
    emit pageLoaded();
}

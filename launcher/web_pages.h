#pragma once
// The launcher's news pane: simple pages in a QTextBrowser (no scripts, no plug-ins). The page comes
// from the publisher's update server over HTTPS when one is configured and answers in time, otherwise
// from the pages shipped with the launcher in "ad" (beside it in the build tree, share/zantro/ad when
// installed).

#include <QObject>
#include <QString>
#include <QTextBrowser>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// The two addresses the publisher may set, under QSettings("Velbrook", "Zantro"); both empty by
// default. The update server is a host name or an https:// address.
[[nodiscard]] QString UpdateServerSetting();
[[nodiscard]] QString SupportAddressSetting();
// The https:// address of path on the configured update server; empty when none is configured or the
// setting names another scheme (pages are fetched over HTTPS only).
[[nodiscard]] QUrl UpdateServerPage(const QString& path);
// The support page as a web address to open in the user's browser; empty unless http(s).
[[nodiscard]] QUrl SupportPage();
// A page shipped with the launcher: InstalledFile("ad/<name>"); empty when it is not installed.
[[nodiscard]] QString LocalPagePath(const QString& name);

// A browser pane: links to other sites open in the user's browser, and a right click opens no menu.
class BrowserPane : public QTextBrowser {
    Q_OBJECT
public:
    explicit BrowserPane(QWidget* parent = nullptr);

    // Shows serverPath from the update server, or the local page when there is no server, the fetch
    // fails or it takes longer than the time-out. pageLoaded() tells when either is shown.
    void showPage(const QString& serverPath, const QString& localName);

    // True while a page from the update server is shown.
    [[nodiscard]] bool showsServerPage() const { return m_remotePage; }

signals:
    void pageLoaded();

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    void showLocal(const QString& localName);

    QNetworkAccessManager* m_network = nullptr;
    bool m_remotePage = false;
    QUrl m_serverPage;
};

/*
 * Shows the installed HTML help pages in a QTextBrowser beside a contents tree, inside a dialog.
 * The constructor calls buildControls, which creates and wires the widgets, and then openIndex.
 * openIndex either shows where it searched or walks the pages breadth-first from the index:
 * readOutline parses each page, and buildContents adds one top-level item per page with its
 * headings below. Each tree item keeps its page URL, heading text and level in item data roles;
 * showContentsItem reads them to load the page and scroll to the heading. The browser follows no
 * links itself, so followLink routes every clicked link, and markCurrentPage keeps the tree's
 * selection in step with the shown page.
 */
#include "desktop/help_window.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <deque>
#include <set>

#include "desktop/installed_files.h"

namespace {

// The help is a handful of pages of a few kilobytes; the bounds only keep a damaged installation
// from making the contents read without end.
constexpr int kMaxContentsPages = 32;
// Only the first 1 MiB of a page is read; anything beyond it is ignored.
constexpr qint64 kMaxPageBytes = 1 << 20;

// Numbered from Qt::UserRole so they do not clash with Qt's own roles. Page items carry only
// kPageRole, so an empty heading marks a page item.
enum ItemRole { kPageRole = Qt::UserRole, kHeadingRole, kLevelRole };

// The level is QTextBlockFormat's heading level, where h1 is 1.
struct Heading {
    QString text;
    int level = 0;
};

// The headings of a page and the other help pages it links to, read without showing it.
struct PageOutline {
    QString title;
    std::vector<Heading> headings;
    // Absolute and without fragments. They may point outside the help; buildContents filters them.
    std::vector<QUrl> links;
};

// URLs with these schemes go to the desktop's handler instead of the browser.
bool isWebAddress(const QUrl& url) {
    return url.scheme() == "http" || url.scheme() == "https" || url.scheme() == "mailto";
}

// "guide.html#start" and "guide.html" become one URL, so links to a heading count as links to the
// page.
QUrl withoutFragment(QUrl url) {
    url.setFragment(QString());
    return url;
}

// Parses the page into an unseen QTextDocument. A file that cannot be opened yields only a title
// taken from its name.
PageOutline readOutline(const QUrl& page) {
    PageOutline outline;
    QFile file(page.toLocalFile());
    if (!file.open(QIODevice::ReadOnly)) {
        outline.title = QFileInfo(file.fileName()).completeBaseName();
        return outline;
    }
    QTextDocument document;
    // The bytes are decoded as UTF-8.
    document.setHtml(QString::fromUtf8(file.read(kMaxPageBytes)));
    outline.title = document.metaInformation(QTextDocument::DocumentTitle).trimmed();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const int level = block.blockFormat().headingLevel();
        // Headings that are blank after trimming are skipped.
        if (level > 0 && !block.text().trimmed().isEmpty()) {
            outline.headings.push_back({block.text().trimmed(), level});
        }
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QTextCharFormat format = fragment.fragment().charFormat();
            if (format.isAnchor() && !format.anchorHref().isEmpty()) {
                // Relative hrefs resolve against the page: "b.html#x" on /help/a.html becomes
                // /help/b.html.
                outline.links.push_back(withoutFragment(page.resolved(QUrl(format.anchorHref()))));
            }
        }
    }
    // The page's own first heading is what the reader sees as its title; the window title of the
    // document serves when it has none.
    if (!outline.headings.empty() && outline.headings.front().level == 1) {
        // Only a leading h1 is used. A page that starts with an h2 keeps its document title, and
        // the h2 stays in the list.
        outline.title = outline.headings.front().text;
        outline.headings.erase(outline.headings.begin());
    }
    // For example, "intro.html" gives "intro".
    if (outline.title.isEmpty()) {
        outline.title = QFileInfo(page.toLocalFile()).completeBaseName();
    }
    return outline;
}

// A help page is an HTML file in the first page's folder; links elsewhere are not part of the help.
bool isHelpPage(const QUrl& url, const QString& helpFolder) {
    // Web addresses and other non-file URLs are never followed into the contents.
    if (!url.isLocalFile()) {
        return false;
    }
    const QFileInfo info(url.toLocalFile());
    // Folders are compared as absolute paths, so subfolders are excluded. The suffix test is
    // case-sensitive, so ".HTML" is excluded too.
    return info.isFile() && info.absolutePath() == helpFolder &&
           (info.suffix() == "html" || info.suffix() == "htm");
}

}  // namespace

// HelpIndexPath may be empty; openIndex handles that case.
HelpWindow::HelpWindow(QWidget* parent) : HelpWindow(HelpIndexPath(), parent) {}

HelpWindow::HelpWindow(const QString& indexPath, QWidget* parent) : QDialog(parent) {
    setWindowTitle("帮助");
    resize(730, 514);
    // Must come before openIndex, which uses m_browser and m_home.
    buildControls();
    openIndex(indexPath);
}

void HelpWindow::buildControls() {
    // Buttons are parented to the dialog. The object names let them be found with findChild.
    const auto toolButton = [this](const char* name, const QString& text, QStyle::StandardPixmap icon) {
        auto* button = new QToolButton(this);
        button->setObjectName(name);
        button->setText(text);
        button->setIcon(style()->standardIcon(icon));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        return button;
    };
    m_back = toolButton("backButton", "后退", QStyle::SP_ArrowBack);
    m_forward = toolButton("forwardButton", "前进", QStyle::SP_ArrowForward);
    m_home = toolButton("homeButton", "首页", QStyle::SP_DirHomeIcon);
    // Stay disabled until the browser reports history through the signals connected below.
    m_back->setEnabled(false);
    m_forward->setEnabled(false);
    m_findEdit = new QLineEdit(this);
    m_findEdit->setObjectName("findEdit");
    m_findEdit->setPlaceholderText("在本页中查找");
    m_findEdit->setClearButtonEnabled(true);
    auto* findNext = toolButton("findNextButton", "下一个", QStyle::SP_ArrowDown);
    auto* findPrevious = toolButton("findPreviousButton", "上一个", QStyle::SP_ArrowUp);
    m_findStatus = new QLabel(this);
    m_findStatus->setObjectName("findStatus");

    auto* bar = new QHBoxLayout;
    bar->addWidget(m_back);
    bar->addWidget(m_forward);
    bar->addWidget(m_home);
    bar->addSpacing(16);
    bar->addWidget(new QLabel("查找：", this));
    bar->addWidget(m_findEdit, 1);
    bar->addWidget(findNext);
    bar->addWidget(findPrevious);
    bar->addWidget(m_findStatus);

    m_contents = new QTreeWidget(this);
    m_contents->setObjectName("contents");
    m_contents->setHeaderLabel("目录");
    m_contents->header()->setStretchLastSection(true);
    m_browser = new QTextBrowser(this);
    m_browser->setObjectName("helpPage");
    // Every click goes through anchorClicked to followLink, which alone decides where a link
    // leads.
    m_browser->setOpenLinks(false);
    m_browser->setContextMenuPolicy(Qt::PreventContextMenu);
    // The viewport receives the mouse events, so it needs the policy as well as the browser.
    m_browser->viewport()->setContextMenuPolicy(Qt::PreventContextMenu);
    auto* split = new QSplitter(this);
    split->addWidget(m_contents);
    split->addWidget(m_browser);
    // Extra width goes to the page, not the contents.
    split->setStretchFactor(1, 1);
    split->setSizes({200, 530});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(bar);
    layout->addWidget(split, 1);

    // These rely on QTextBrowser's own history; home returns to the first source set, the index.
    connect(m_back, &QToolButton::clicked, m_browser, &QTextBrowser::backward);
    connect(m_forward, &QToolButton::clicked, m_browser, &QTextBrowser::forward);
    connect(m_home, &QToolButton::clicked, m_browser, &QTextBrowser::home);
    connect(m_browser, &QTextBrowser::backwardAvailable, m_back, &QToolButton::setEnabled);
    connect(m_browser, &QTextBrowser::forwardAvailable, m_forward, &QToolButton::setEnabled);
    connect(m_browser, &QTextBrowser::anchorClicked, this, &HelpWindow::followLink);
    // Fires for back, forward and home as well as for links, so the tree follows every page
    // change.
    connect(m_browser, &QTextBrowser::sourceChanged, this, &HelpWindow::markCurrentPage);
    connect(m_contents, &QTreeWidget::itemClicked, this, &HelpWindow::showContentsItem);
    // Both signals lead here, so a click and a keyboard activation both open the item.
    connect(m_contents, &QTreeWidget::itemActivated, this, &HelpWindow::showContentsItem);
    connect(m_findEdit, &QLineEdit::returnPressed, this, [this] { findInPage(false); });
    // textEdited fires only on the user's edits, not on setText.
    connect(m_findEdit, &QLineEdit::textEdited, this, &HelpWindow::findAsTyped);
    connect(findNext, &QToolButton::clicked, this, [this] { findInPage(false); });
    connect(findPrevious, &QToolButton::clicked, this, [this] { findInPage(true); });
    connect(new QShortcut(QKeySequence::Find, this), &QShortcut::activated, this, [this] {
        m_findEdit->setFocus();
        m_findEdit->selectAll();
    });
    connect(new QShortcut(QKeySequence::FindNext, this), &QShortcut::activated, this,
            [this] { findInPage(false); });
    connect(new QShortcut(QKeySequence::FindPrevious, this), &QShortcut::activated, this,
            [this] { findInPage(true); });
}

// An empty path, meaning nothing was installed, lists every data folder's index path; a path given
// but missing shows only that path. The text is HTML-escaped because it is placed into setHtml.
// Home is disabled because there is no page to return to.
void HelpWindow::openIndex(const QString& indexPath) {
    if (indexPath.isEmpty() || !QFileInfo(indexPath).isFile()) {
        QStringList places;
        for (const QString& folder : DataFolders()) {
            places << (folder + "/help/index.html").toHtmlEscaped();
        }
        const QString where = indexPath.isEmpty() ? places.join("<br>") : indexPath.toHtmlEscaped();
        m_browser->setHtml(QString("<p>找不到帮助页面。查找过的位置：</p><p>%1</p>").arg(where));
        m_home->setEnabled(false);
        return;
    }
    // An absolute file URL, so the links resolved against it in buildContents match its string in
    // the seen set.
    const QUrl index = QUrl::fromLocalFile(QFileInfo(indexPath).absoluteFilePath());
    buildContents(index);
    m_browser->setSource(index);
}

// Walks the pages breadth-first, so tree order is discovery order with the index first. The seen
// set, keyed by URL string, stops duplicates and cycles. At most kMaxContentsPages pages are read,
// however many are linked.
void HelpWindow::buildContents(const QUrl& index) {
    const QString helpFolder = QFileInfo(index.toLocalFile()).absolutePath();
    std::deque<QUrl> pending{index};
    std::set<QString> seen{index.toString()};
    int pages = 0;
    // Pages are counted when read, not when queued, so the queue can still hold pages when the
    // limit stops the loop.
    while (!pending.empty() && pages < kMaxContentsPages) {
        const QUrl page = pending.front();
        pending.pop_front();
        ++pages;
        const PageOutline outline = readOutline(page);
        auto* pageItem = new QTreeWidgetItem(m_contents, {outline.title});
        pageItem->setData(0, kPageRole, page);
        // The headings hang below the page, the third level below the second.
        QTreeWidgetItem* section = nullptr;
        for (const Heading& heading : outline.headings) {
            // Level 3 and deeper go under the latest level 1 or 2 heading, or under the page
            // before there is one. For h2 A, h3 B, h4 C, h2 D, the tree is A holding B and C, then
            // D; levels nest no deeper than that.
            QTreeWidgetItem* parent = heading.level >= 3 && section != nullptr ? section : pageItem;
            auto* item = new QTreeWidgetItem(parent, {heading.text});
            item->setData(0, kPageRole, page);
            item->setData(0, kHeadingRole, heading.text);
            item->setData(0, kLevelRole, heading.level);
            if (heading.level < 3) {
                section = item;
            }
        }
        for (const QUrl& link : outline.links) {
            // insert's second value is false for a URL already queued, so each page is read once.
            if (isHelpPage(link, helpFolder) && seen.insert(link.toString()).second) {
                pending.push_back(link);
            }
        }
    }
    m_contents->expandAll();
}

void HelpWindow::followLink(const QUrl& link) {
    // Relative links resolve against the shown page.
    const QUrl target = m_browser->source().resolved(link);
    if (isWebAddress(target)) {
        QDesktopServices::openUrl(target);
    } else if (target.isLocalFile() && QFileInfo(target.toLocalFile()).isFile()) {
        m_browser->setSource(target);
    } else {
        // The failure is shown in the find status line, since the dialog has no other message
        // line.
        m_findStatus->setText(QString("无法打开链接 %1").arg(link.toString()));
    }
}

// Reloads only when the page differs, so a heading on the shown page just scrolls. A page item,
// which has no heading, scrolls to the top.
void HelpWindow::showContentsItem(QTreeWidgetItem* item) {
    const QUrl page = item->data(0, kPageRole).toUrl();
    if (page.isEmpty()) {
        return;
    }
    if (withoutFragment(m_browser->source()) != page) {
        m_browser->setSource(page);
    }
    const QString heading = item->data(0, kHeadingRole).toString();
    const int level = item->data(0, kLevelRole).toInt();
    QScrollBar* scroll = m_browser->verticalScrollBar();
    if (heading.isEmpty()) {
        scroll->setValue(scroll->minimum());
        return;
    }
    QTextDocument* document = m_browser->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // Matches level and trimmed text, as readOutline recorded them. A repeated heading always
        // goes to its first copy, and no match leaves the view where it is.
        if (block.blockFormat().headingLevel() == level && block.text().trimmed() == heading) {
            // Moving the cursor here makes the next find start at this heading.
            m_browser->setTextCursor(QTextCursor(block));
            // blockBoundingRect is in document coordinates, which the scroll bar also uses.
            scroll->setValue(static_cast<int>(document->documentLayout()->blockBoundingRect(block).top()));
            return;
        }
    }
}

void HelpWindow::markCurrentPage(const QUrl& shown) {
    // While the signal is sent, source() may still name the page before.
    const QUrl page = withoutFragment(shown);
    // Clears a stale not-found message from the page before.
    m_findStatus->clear();
    // Only top-level items are compared, so it is the page item that gets selected, not a heading.
    for (int i = 0; i < m_contents->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_contents->topLevelItem(i);
        if (item->data(0, kPageRole).toUrl() == page) {
            // Keeps the tree's signals from firing while the selection is set in code.
            const QSignalBlocker quiet(m_contents);
            m_contents->setCurrentItem(item);
            return;
        }
    }
}

// Searches from the current cursor, case-insensitively since no case flag is set. After a miss it
// wraps once to the start, or to the end when going backwards; a second miss restores the cursor.
// With the last match selected, "next" wraps to the first one.
bool HelpWindow::findInPage(bool backwards) {
    const QString text = m_findEdit->text();
    if (text.isEmpty()) {
        m_findStatus->clear();
        return false;
    }
    const QTextDocument::FindFlags flags =
        backwards ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    const QTextCursor before = m_browser->textCursor();
    bool found = m_browser->find(text, flags);
    if (!found) {
        QTextCursor cursor = before;
        cursor.movePosition(backwards ? QTextCursor::End : QTextCursor::Start);
        m_browser->setTextCursor(cursor);
        found = m_browser->find(text, flags);
        if (!found) {
            m_browser->setTextCursor(before);
        }
    }
    // An empty text on success clears any earlier not-found message.
    m_findStatus->setText(found ? QString() : QString("找不到“%1”").arg(text));
    return found;
}

void HelpWindow::findAsTyped() {
    // Each typed letter searches again from where the current match starts, so the match grows.
    // A letter that makes the text not found leaves the last match selected.
    const QTextCursor match = m_browser->textCursor();
    QTextCursor cursor = match;
    // After "a" matched at position 120, typing "b" searches from 120, so "ab" at 120 is found in
    // place.
    cursor.setPosition(cursor.selectionStart());
    m_browser->setTextCursor(cursor);
    if (!findInPage(false)) {
        // findInPage has already restored the collapsed cursor; this brings back the whole
        // previous selection.
        m_browser->setTextCursor(match);
    }
}

HelpWindow* ShowHelpWindow(QWidget* owner) {
    // Only direct children are searched, so each owner has at most one help window. owner must not
    // be null.
    auto* window = owner->findChild<HelpWindow*>(QString(), Qt::FindDirectChildrenOnly);
    if (window == nullptr) {
        window = new HelpWindow(owner);
        // The window deletes itself when closed, so the next call builds a new one on the first
        // page.
        window->setAttribute(Qt::WA_DeleteOnClose);
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

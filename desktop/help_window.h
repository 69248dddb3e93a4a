#pragma once
// The help window of both programs: the HTML help pages installed with them, shown by the program
// itself, so help works where no web browser is installed. Beside the page stand the contents (every
// help page reachable from the first one, with its headings); above it, back and forward through the
// pages seen, the first page, and a search within the page. Links to web sites open in the user's
// browser when there is one; a right click opens no menu, as in the launcher's other panes.

#include <QDialog>
#include <QString>
#include <QUrl>

class QLabel;
class QLineEdit;
class QTextBrowser;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

class HelpWindow : public QDialog {
    Q_OBJECT
public:
    // Opens on the installed first page (HelpIndexPath()); without one the window says where it looked.
    explicit HelpWindow(QWidget* parent = nullptr);
    // Opens on the page at indexPath.
    HelpWindow(const QString& indexPath, QWidget* parent);

    [[nodiscard]] QTextBrowser* browser() const { return m_browser; }
    [[nodiscard]] QTreeWidget* contents() const { return m_contents; }
    [[nodiscard]] QLineEdit* findEdit() const { return m_findEdit; }
    [[nodiscard]] QLabel* findStatus() const { return m_findStatus; }

    // Selects the next (or previous) place in the page that holds the find text, going round at the
    // page's end. False, with a line saying so, when the page does not hold it.
    bool findInPage(bool backwards);

private:
    void buildControls();
    void openIndex(const QString& indexPath);
    void buildContents(const QUrl& index);
    void followLink(const QUrl& link);
    void showContentsItem(QTreeWidgetItem* item);
    void markCurrentPage(const QUrl& shown);
    void findAsTyped();

    QTextBrowser* m_browser = nullptr;
    QTreeWidget* m_contents = nullptr;
    QToolButton* m_back = nullptr;
    QToolButton* m_forward = nullptr;
    QToolButton* m_home = nullptr;
    QLineEdit* m_findEdit = nullptr;
    QLabel* m_findStatus = nullptr;
};

// Shows owner's help window, opening it on the first page when owner has none open; it stays open
// beside owner (not modal) until closed.
HelpWindow* ShowHelpWindow(QWidget* owner);

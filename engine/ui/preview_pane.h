#pragma once
// The preview pane (查看 → 预览窗格), beside the file list and the search results: what the selected
// file holds (a picture reduced to fit, with its size in pixels; a text's first lines; other files'
// first bytes in hex; a folder's counts) and under it the file's name, size, date and recovery chance,
// with how many of its clusters other files now use when the chance is poor.
//
// It shows what it is given at once and keeps no entry: texts, counts and the first bytes are read
// while it is asked (small, bounded reads), and a picture comes a moment later from PictureJobs. Each
// new thing shown cancels the picture still on its way, so only the last selection's picture is ever
// shown. The frame calls CancelPicture before a table can go.

#include <QImage>
#include <QWidget>
#include <cstdint>

class CHexEditBase;
class FileEntry;
class FileTable;
class PictureJobs;
class QLabel;
class QPlainTextEdit;
class QStackedWidget;
struct PictureResult;

class CPreviewPane : public QWidget {
    Q_OBJECT
public:
    // What the content area shows.
    enum class Content { kMessage, kPicture, kText, kHex };
    // The longest side a picture is decoded to; the pane shows it reduced to its own size.
    static constexpr std::uint32_t kPictureSide = 1024;

    explicit CPreviewPane(QWidget* parent = nullptr);

    // A file or folder of table (computing an NTFS file's rating when it has none yet).
    void ShowEntry(const FileTable& table, FileEntry& entry);
    // A folder's counts; shownName (the tree node's, for a drive's root) stands for its name when given.
    void ShowFolder(const FileTable& table, FileEntry& folder, const QString& shownName = {});
    void ShowSelectionCount(int rows);
    void ShowNothing();
    // Stops waiting for a picture (its entry's table may be about to go).
    void CancelPicture();

    [[nodiscard]] Content content() const { return m_content; }
    // The message shown (counts, a failure, "正在读取图片...") while content() is kMessage.
    [[nodiscard]] QString message() const;
    // The picture as decoded for the pane, null until it has come.
    [[nodiscard]] const QImage& picture() const { return m_picture; }
    [[nodiscard]] bool pictureOnItsWay() const { return m_ticket != 0; }
    [[nodiscard]] QString pictureSizeText() const;
    [[nodiscard]] QString text() const;
    [[nodiscard]] CHexEditBase* hexView() const { return m_hex; }
    [[nodiscard]] QString nameText() const;
    [[nodiscard]] QString sizeText() const;
    [[nodiscard]] QString dateText() const;
    [[nodiscard]] QString chanceText() const;
    // "20 个簇中有 6 个已被其他文件占用" for a poor chance; empty otherwise.
    [[nodiscard]] QString usedUnitsText() const;

signals:
    // A picture came and is shown (or its failure is).
    void pictureDone();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showMessage(const QString& text);
    void showFacts(FileEntry* entry, bool withChance);
    void showPicture(const FileEntry& entry);
    void showText(const FileEntry& entry);
    void showHex(const FileEntry& entry);
    void onPicture(quint64 ticket, const PictureResult& result);
    void fitPicture();
    void fitHexRows();

    PictureJobs* m_jobs;
    quint64 m_ticket = 0;  // the picture on its way, 0 when none
    Content m_content = Content::kMessage;
    QImage m_picture;

    QStackedWidget* m_pages;
    QLabel* m_message;
    QLabel* m_pictureArea;
    QLabel* m_pictureSize;
    QLabel* m_pictureNote;
    QPlainTextEdit* m_text;
    CHexEditBase* m_hex;

    QWidget* m_facts;
    QLabel* m_name;
    QLabel* m_sizeKey;
    QLabel* m_size;
    QLabel* m_typeKey;
    QLabel* m_type;
    QLabel* m_dateKey;
    QLabel* m_date;
    QLabel* m_chanceKey;
    QLabel* m_chanceMark;
    QLabel* m_chance;
    QLabel* m_usedUnits;
};

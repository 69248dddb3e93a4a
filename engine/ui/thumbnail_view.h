#pragma once
// The thumbnail view (查看 → 缩略图): the file list's rows as a grid of thumbnails with their names and
// recovery-chance marks. It is the file list in another look: the same model (the same rows in the
// same order) and the same selection model, so what is selected here is what the list's
// GetSelectedEntries returns, and its context menu, activation and typing go to the list's handling.
//
// A thumbnail is asked for only when its cell is painted, and a request whose cell has scrolled out
// of view by the time its turn comes is dropped; PictureJobs reads it on this thread and decodes it
// on workers. Finished thumbnails stay in a cache bounded by their bytes (least recently shown go
// first), keyed by the drive's table and the entry's id: the frame empties it before a rescan
// replaces a table.

#include <QCache>
#include <QImage>
#include <QListView>
#include <cstdint>
#include <utility>

#include "engine/ui/entry_list_support.h"
#include "engine/ui/picture_jobs.h"

class CFileView;
class FileEntry;
class FileTable;

class CThumbnailView : public QListView {
    Q_OBJECT
public:
    // The longest side of a thumbnail, and what the cache may hold.
    static constexpr int kThumbnailSide = 128;
    static constexpr qint64 kCacheBytes = qint64{48} << 20;

    explicit CThumbnailView(CFileView* list, QWidget* parent = nullptr);

    // Drops every thumbnail and request: the tables they came from are about to be replaced.
    void ForgetThumbnails();

    // The thumbnail of a row: nullptr while none has been made, a null image for a picture that did
    // not decode. Asks for nothing.
    [[nodiscard]] const QImage* thumbnailOf(int row) const;
    [[nodiscard]] qint64 cacheBytes() const { return m_cache.totalCost(); }
    [[nodiscard]] PictureJobs* jobs() const { return m_jobs; }
    // The rows whose cells are in view, first and last (-1, -1 when none).
    [[nodiscard]] std::pair<int, int> visibleRows() const;

    // The cell's thumbnail for painting, asked for when missing.
    const QImage* thumbnailForPainting(int row, const FileEntry& entry);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyboardSearch(const QString& search) override;

private:
    using Key = std::pair<quintptr, quint64>;  // the drive's table, the entry's id

    [[nodiscard]] Key keyOf(const FileEntry& entry) const;
    [[nodiscard]] bool rowInView(int row) const;
    void onThumbnail(quint64 ticket, const PictureResult& result);
    void dropRequests();

    CFileView* m_list;
    PictureJobs* m_jobs;
    QCache<Key, QImage> m_cache;
    struct Asked {
        Key key;
        int row = 0;
    };
    QHash<quint64, Asked> m_asked;  // by ticket
    QHash<Key, quint64> m_askedKeys;
    TypedWord m_typed;
};

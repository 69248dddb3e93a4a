#pragma once
// Pictures for the preview pane and the thumbnail view, made without holding the window.
//
// The volume readers are not thread-safe and the window's thread uses them all the time (ratings,
// dates, the viewers, recovery), so a picture's bytes are read here, on the window's thread: a few
// milliseconds of reading per turn of the event loop, and then the other events get theirs. Only the
// bytes go to a worker thread, which decodes and reduces them with engine/imaging (safe on several
// threads at once) and hands an image back. A request keeps a copy of the file's entry for its reads,
// never the entry itself; the volume handle in that copy is good only while the drive's table lives,
// so the owner cancels its requests before a table can go (its list model's reset does that).
//
// Each request is a ticket. A cancelled ticket's reading stops at once, its decode is skipped when it
// has not started, and its result is dropped when it arrives: a newer selection that cancels an older
// one never sees the older picture. Reading pauses while a scan, search or recovery runs in a nested
// event loop. A few decodes per worker, and at most 32 MiB of pictures' bytes, are in flight, so the
// memory held is bounded by that, not by how many pictures were asked for.
//
// The workers are threads of our own. Bytes go to them and images come back through two queues under
// one mutex, and the window's thread collects the images on its own timer while decodes run: nothing
// else crosses the threads, no QObject is touched off the window's thread, and a ThreadSanitizer
// build sees every hand-off.

#include <QImage>
#include <QObject>
#include <QSize>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/model/file_entry.h"

class FileByteReader;

struct PictureResult {
    enum class Outcome {
        kShown,          // image holds the picture, whole or partial
        kFileTooLarge,   // the file is larger than a preview reads (10 MB)
        kCompressed,     // compressed NTFS data
        kReadFailed,     // the bytes could not be read
        kNoPicture,      // nothing of it decoded
        kTooManyPixels,  // its size is above what the decoders allow
    };
    Outcome outcome = Outcome::kNoPicture;
    // Reduced to fit maxSide × maxSide (never enlarged), upright. A picture that decoded only in part
    // has its missing part grey.
    QImage image;
    QSize fullSize;  // the picture's own size, upright
    bool partial = false;
};
Q_DECLARE_METATYPE(PictureResult)

class PictureJobs : public QObject {
    Q_OBJECT
public:
    // threads: the workers that decode.
    explicit PictureJobs(int threads, QObject* parent = nullptr);
    // Stops reading and waits for the decodes that run (and ends the workers); their results are
    // dropped.
    ~PictureJobs() override;

    // Asks for entry's picture reduced to fit maxSide. A JPEG asked for as a thumbnail (maxSide up to
    // kExifThumbnailSide) is first read only as far as its EXIF thumbnail can lie, and whole only when
    // that holds none that will do.
    [[nodiscard]] quint64 Request(const FileEntry& entry, std::uint32_t maxSide);
    void Cancel(quint64 ticket);
    void CancelAll();
    // Asked before a waiting request starts to read: false drops it (a thumbnail scrolled out of view).
    void SetStillWanted(std::function<bool(quint64 ticket)> wanted) { m_stillWanted = std::move(wanted); }

    // Requests reading or decoding.
    [[nodiscard]] std::size_t pending() const { return m_reading.size() + m_decoding.size(); }
    // The longest a turn of reading held the event loop, in milliseconds.
    [[nodiscard]] qint64 longestTurnMs() const { return m_longestTurnMs; }

    // The side up to which a camera's EXIF thumbnail (160 × 120) is large enough.
    static constexpr std::uint32_t kExifThumbnailSide = 160;
    // How far into a JPEG its EXIF thumbnail is looked for: the APP1 segment that holds it is at most
    // 64 KiB and comes first.
    static constexpr std::uint64_t kExifPrefixBytes = 96 * 1024;

signals:
    // The picture of a ticket that was not cancelled.
    void finished(quint64 ticket, const PictureResult& result);

private:
    struct Job;
    // What a worker decodes, and what it gives back.
    struct Work {
        quint64 ticket = 0;
        std::vector<std::uint8_t> bytes;
        std::uint32_t maxSide = 0;
        int type = 0;  // imaging::ImageType
        bool prefixOnly = false;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };
    struct Done {
        quint64 ticket = 0;
        std::size_t bytes = 0;  // of the picture decoded
        PictureResult result;
        bool needsWholeFile = false;
    };

    // Whether another picture may be read and handed to the workers.
    [[nodiscard]] bool roomToDecode() const;
    void schedule();
    // One turn of reading: the waiting requests in order, until the turn's time is up.
    void readTurn();
    void startDecode(std::unique_ptr<Job> job);
    // Takes the finished decodes from the workers (the collect timer).
    void collect();
    void decoded(quint64 ticket, const PictureResult& result, bool needsWholeFile);
    void finish(quint64 ticket, PictureResult::Outcome outcome);
    // A worker's loop: decodes work until told to stop.
    void work();

    QTimer m_timer;
    QTimer m_collectTimer;
    std::deque<std::unique_ptr<Job>> m_reading;
    std::unordered_map<quint64, std::unique_ptr<Job>> m_decoding;
    std::function<bool(quint64)> m_stillWanted;
    quint64 m_nextTicket = 1;
    int m_maxDecoding = 2;
    int m_inFlight = 0;  // decodes handed to the workers and not yet collected, cancelled ones included
    std::size_t m_bytesInFlight = 0;
    qint64 m_longestTurnMs = 0;

    // Shared with the workers, under m_lock.
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Work> m_work;
    std::deque<Done> m_done;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};

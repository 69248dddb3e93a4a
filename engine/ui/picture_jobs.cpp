#include "engine/ui/picture_jobs.h"

#include <QElapsedTimer>
#include <QPainter>
#include <cstring>

#include "engine/imaging/picture.h"
#include "engine/content/file_bytes.h"
#include "engine/inspect/file_viewer.h"
#include "engine/ui/progress_dlg.h"

namespace {

// A turn of reading stops after this long: a quarter of a 60 Hz frame, so the window keeps drawing
// while pictures are read.
constexpr qint64 kTurnMillis = 4;
// The bytes one Step reads before the clock is looked at again.
constexpr std::size_t kStepBytes = 64 * 1024;
// How soon reading is tried again while work runs in a nested event loop.
constexpr int kPausedRetryMs = 50;
// How often the window's thread takes finished decodes while some run: a fraction of a frame.
constexpr int kCollectMs = 4;
// Decodes handed to the workers and not yet collected: a few per worker, so small pictures are not
// held up by the collecting, and at most this many bytes of pictures (one may always go).
constexpr int kDecodesPerWorker = 4;
constexpr std::size_t kMaxBytesInFlight = std::size_t{32} << 20;
// Where a damaged picture's data is missing: the grey the picture preview uses.
constexpr QRgb kMissingPart = qRgb(0xC8, 0xC8, 0xC8);

// Decodes on a worker: nothing here touches a volume or the window.
PictureResult decodeBytes(const std::vector<std::uint8_t>& bytes, imaging::ImageType type,
                          std::uint32_t maxSide, bool prefixOnly, bool& needsWholeFile) {
    needsWholeFile = false;
    PictureResult result;
    const imaging::ThumbnailResult thumbnail = imaging::DecodeThumbnail(bytes, type, maxSide);
    if (prefixOnly && thumbnail.source != imaging::ThumbnailSource::kExifThumbnail) {
        needsWholeFile = true;  // no EXIF thumbnail that will do: the picture itself is needed
        return result;
    }
    const imaging::DecodeResult& decoded = thumbnail.decoded;
    if (!decoded.ok()) {
        result.outcome = decoded.status == imaging::DecodeStatus::kTooLarge
                             ? PictureResult::Outcome::kTooManyPixels
                             : PictureResult::Outcome::kNoPicture;
        return result;
    }
    const imaging::Picture& picture = decoded.picture;
    QImage image(static_cast<int>(picture.width), static_cast<int>(picture.height), QImage::Format_RGBA8888);
    if (image.isNull()) {
        return result;
    }
    const std::size_t rowBytes = std::size_t{picture.width} * 4;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        std::memcpy(image.scanLine(static_cast<int>(y)), picture.rgba.data() + y * rowBytes, rowBytes);
    }
    if (decoded.partial) {
        // The rows that did not decode are transparent: grey under them marks them missing.
        QImage shown(image.size(), QImage::Format_RGBA8888);
        shown.fill(QColor(kMissingPart));
        QPainter painter(&shown);
        painter.drawImage(0, 0, image);
        painter.end();
        image = shown;
    }
    result.outcome = PictureResult::Outcome::kShown;
    // The window's own format, so drawing it is a copy, not a conversion, however often it is drawn.
    result.image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    result.fullSize =
        QSize(static_cast<int>(thumbnail.fullSize.width), static_cast<int>(thumbnail.fullSize.height));
    result.partial = decoded.partial;
    return result;
}

}  // namespace

struct PictureJobs::Job {
    quint64 ticket = 0;
    FileEntry entry;  // a copy: the reads go through its volume handle
    std::uint32_t maxSide = 0;
    imaging::ImageType type = imaging::ImageType::kUnknown;
    bool prefixOnly = false;
    std::unique_ptr<FileByteReader> reader;  // while reading
    // Set when the ticket is cancelled while its decode waits or runs.
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

PictureJobs::PictureJobs(int threads, QObject* parent) : QObject(parent) {
    qRegisterMetaType<PictureResult>();
    threads = std::max(threads, 1);
    m_maxDecoding = threads * kDecodesPerWorker;
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &PictureJobs::readTurn);
    m_collectTimer.setInterval(kCollectMs);
    connect(&m_collectTimer, &QTimer::timeout, this, &PictureJobs::collect);
    for (int i = 0; i < threads; ++i) {
        m_workers.emplace_back([this] { work(); });
    }
}

PictureJobs::~PictureJobs() {
    CancelAll();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& worker : m_workers) {
        worker.join();
    }
}

void PictureJobs::work() {
    for (;;) {
        Work item;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_wake.wait(lock, [this] { return m_stopping || !m_work.empty(); });
            if (m_stopping) {
                return;
            }
            item = std::move(m_work.front());
            m_work.pop_front();
        }
        Done done;
        done.ticket = item.ticket;
        done.bytes = item.bytes.size();
        if (!item.cancelled->load()) {
            done.result = decodeBytes(item.bytes, static_cast<imaging::ImageType>(item.type), item.maxSide,
                                      item.prefixOnly, done.needsWholeFile);
        }
        item = Work{};  // the bytes go before the image is handed over
        std::lock_guard<std::mutex> lock(m_lock);
        m_done.push_back(std::move(done));
    }
}

quint64 PictureJobs::Request(const FileEntry& entry, std::uint32_t maxSide) {
    auto job = std::make_unique<Job>();
    job->ticket = m_nextTicket++;
    job->entry = entry;
    job->entry.children.clear();  // a file's copy needs none of a folder's list
    job->maxSide = std::max<std::uint32_t>(maxSide, 1);
    // The preview's types are the decoder's first ten, in the same order.
    job->type = static_cast<imaging::ImageType>(PictureTypeOf(entry.name));
    job->prefixOnly = job->type == imaging::ImageType::kJpeg && maxSide <= kExifThumbnailSide &&
                      entry.size > kExifPrefixBytes;
    const quint64 ticket = job->ticket;
    m_reading.push_back(std::move(job));
    schedule();
    return ticket;
}

void PictureJobs::Cancel(quint64 ticket) {
    for (auto it = m_reading.begin(); it != m_reading.end(); ++it) {
        if ((*it)->ticket == ticket) {
            m_reading.erase(it);
            return;
        }
    }
    if (const auto found = m_decoding.find(ticket); found != m_decoding.end()) {
        found->second->cancelled->store(true);
        m_decoding.erase(found);
    }
}

void PictureJobs::CancelAll() {
    m_reading.clear();
    for (auto& [ticket, job] : m_decoding) {
        job->cancelled->store(true);
    }
    m_decoding.clear();
}

bool PictureJobs::roomToDecode() const {
    return m_inFlight == 0 || (m_inFlight < m_maxDecoding && m_bytesInFlight < kMaxBytesInFlight);
}

void PictureJobs::schedule() {
    if (!m_reading.empty() && roomToDecode() && !m_timer.isActive()) {
        m_timer.start(0);
    }
}

void PictureJobs::finish(quint64 ticket, PictureResult::Outcome outcome) {
    PictureResult result;
    result.outcome = outcome;
    emit finished(ticket, result);
}

void PictureJobs::readTurn() {
    if (ProgressDialog::running() > 0) {
        // A scan, search or recovery reads through the same readers below us.
        m_timer.start(kPausedRetryMs);
        return;
    }
    QElapsedTimer clock;
    clock.start();
    while (!m_reading.empty() && roomToDecode() && clock.elapsed() < kTurnMillis) {
        Job& job = *m_reading.front();
        const quint64 ticket = job.ticket;
        if (job.reader == nullptr) {
            if (m_stillWanted != nullptr && !m_stillWanted(ticket)) {
                m_reading.pop_front();
                continue;
            }
            job.reader = std::make_unique<FileByteReader>();
            const std::uint64_t wanted = job.prefixOnly ? kExifPrefixBytes : kMaxPictureBytes;
            const FileBytesStatus opened = job.reader->Open(job.entry, wanted);
            PictureResult::Outcome failure = PictureResult::Outcome::kShown;
            if (opened == FileBytesStatus::kCompressed) {
                failure = PictureResult::Outcome::kCompressed;
            } else if (opened != FileBytesStatus::kReading && opened != FileBytesStatus::kDone) {
                failure = PictureResult::Outcome::kReadFailed;
            } else if (!job.prefixOnly && job.reader->fileSize() > kMaxPictureBytes) {
                failure = PictureResult::Outcome::kFileTooLarge;
            }
            if (failure != PictureResult::Outcome::kShown) {
                m_reading.pop_front();
                finish(ticket, failure);  // the receiver may ask again: nothing of the queue is held
                continue;
            }
        }
        const FileBytesStatus status = job.reader->Step(kStepBytes);
        if (status == FileBytesStatus::kReading) {
            continue;
        }
        std::unique_ptr<Job> taken = std::move(m_reading.front());
        m_reading.pop_front();
        if (status != FileBytesStatus::kDone) {
            finish(ticket, PictureResult::Outcome::kReadFailed);
            continue;
        }
        startDecode(std::move(taken));
    }
    m_longestTurnMs = std::max(m_longestTurnMs, clock.elapsed());
    schedule();
}

void PictureJobs::startDecode(std::unique_ptr<Job> job) {
    // The worker gets bytes and flags only, never the entry.
    Work item;
    item.ticket = job->ticket;
    item.bytes = job->reader->TakeBytes();
    item.maxSide = job->maxSide;
    item.type = static_cast<int>(job->type);
    item.prefixOnly = job->prefixOnly;
    item.cancelled = job->cancelled;
    job->reader.reset();
    m_decoding.emplace(job->ticket, std::move(job));
    ++m_inFlight;
    m_bytesInFlight += item.bytes.size();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_work.push_back(std::move(item));
    }
    m_wake.notify_one();
    if (!m_collectTimer.isActive()) {
        m_collectTimer.start();
    }
}

void PictureJobs::collect() {
    std::deque<Done> done;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        done.swap(m_done);
    }
    for (Done& item : done) {
        --m_inFlight;
        m_bytesInFlight -= item.bytes;
        decoded(item.ticket, item.result, item.needsWholeFile);
    }
    if (m_inFlight == 0) {
        m_collectTimer.stop();
    }
    schedule();
}

void PictureJobs::decoded(quint64 ticket, const PictureResult& result, bool needsWholeFile) {
    const auto found = m_decoding.find(ticket);
    if (found != m_decoding.end()) {
        std::unique_ptr<Job> job = std::move(found->second);
        m_decoding.erase(found);
        if (needsWholeFile) {
            // The first bytes held no EXIF thumbnail that will do: read the whole picture next.
            job->prefixOnly = false;
            m_reading.push_front(std::move(job));
        } else {
            emit finished(ticket, result);
        }
    }
}

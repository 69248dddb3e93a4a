/*
 * Holds every content filter in one fixed index order and drives them over a scan one unit at a
 * time. The constructor builds the shared parsers (TIFF, compound document, text, ZIP) first and
 * hands each client a reference. Each parser is then moved into the list after its clients.
 * PrepareAll must run before feeding: it resets every filter and sorts the active ones into three
 * dispatch lists: those fed every unit, those indexed by the first byte a file may begin with, and
 * those with a file open. FeedAll uses these lists so that each unit reaches only the filters that
 * can use it, and EndOfScanAll closes the pass; an exception in one filter is logged and does not
 * stop the others.
 */
#include "engine/filters/type_filter_set.h"

#include <algorithm>

#include "engine/device/trace.h"
#include "engine/filters/archive_types.h"
#include "engine/filters/av_types.h"
#include "engine/filters/avi_type.h"
#include "engine/filters/bmp_type.h"
#include "engine/filters/canon_raw_type.h"
#include "engine/filters/compound_doc.h"
#include "engine/filters/iso_media_type.h"
#include "engine/filters/jpeg_type.h"
#include "engine/filters/mp3_type.h"
#include "engine/filters/pdf_filter.h"
#include "engine/filters/picture_types.h"
#include "engine/filters/sigma_raw_type.h"
#include "engine/filters/zip_filter.h"

// Shared parsers stay in their own unique_ptr until their clients hold a reference. Moving a
// unique_ptr into m_filters does not move the object, so those references stay valid.
CTypeFilterSet::CTypeFilterSet(std::int32_t minTextFileSize, std::uint32_t minTiffFileSize) {
    auto tiff = std::make_unique<CTiffType>(minTiffFileSize);
    auto compound = std::make_unique<CCompoundDoc>();
    auto text = std::make_unique<CTextDoc>(minTextFileSize);
    // Raw pointers kept for setMinimumSizes; the set owns both objects for its whole life.
    m_tiffParser = tiff.get();
    m_textParser = text.get();

    m_filters.push_back(std::make_unique<CBmpType>());
    m_filters.push_back(std::make_unique<CJpegType>());
    m_filters.push_back(std::make_unique<CCanonRawType>());
    m_filters.push_back(std::make_unique<CCanonCR2Type>(*tiff));
    m_filters.push_back(std::make_unique<CSigmaRawType>());
    m_filters.push_back(std::make_unique<CNikonRawType>(*tiff));
    m_filters.push_back(std::make_unique<COlympusRawType>(*tiff));
    m_filters.push_back(std::make_unique<CKodakRawType>(*tiff));
    m_filters.push_back(std::move(tiff));
    m_filters.push_back(std::make_unique<CMSWordFilter>(*compound));
    m_filters.push_back(std::make_unique<CExcelFilter>(*compound));
    m_filters.push_back(std::make_unique<CPPTFilter>(*compound));
    m_filters.push_back(std::make_unique<CPublisherFilter>(*compound));
    m_filters.push_back(std::move(compound));
    m_filters.push_back(std::make_unique<CRTFFilter>(*text));
    m_filters.push_back(std::make_unique<CHTMLFilter>(*text));
    m_filters.push_back(std::make_unique<CXMLFilter>(*text));
    m_filters.push_back(std::move(text));
    m_filters.push_back(std::make_unique<CMP3ype>());
    m_filters.push_back(std::make_unique<CAviType>());
    m_filters.push_back(std::make_unique<CPDFFilter>());
    auto zip = std::make_unique<CZipFilter>();
    // The reference is taken before the move and stays valid afterwards, because only the owning
    // pointer moves.
    CZipFilter& zipParser = *zip;
    m_filters.push_back(std::move(zip));
    // The types added later, after the original 22.
    m_filters.push_back(std::make_unique<CPngType>());
    m_filters.push_back(std::make_unique<CGifType>());
    // One type in two modes takes two separate indexes.
    m_filters.push_back(std::make_unique<CIsoMediaType>(CIsoMediaType::kPictures));
    m_filters.push_back(std::make_unique<CIsoMediaType>(CIsoMediaType::kMedia));
    m_filters.push_back(std::make_unique<CWavType>());
    m_filters.push_back(std::make_unique<CWebpType>());
    m_filters.push_back(std::make_unique<COggType>());
    m_filters.push_back(std::make_unique<C7zType>());
    m_filters.push_back(std::make_unique<CSqliteType>());
    m_filters.push_back(std::make_unique<CMatroskaType>());
    m_filters.push_back(std::make_unique<CMpegStreamType>());
    m_filters.push_back(std::make_unique<CRarType>());
    m_filters.push_back(std::make_unique<CPnmType>());
    // Office documents that are ZIP archives, told by the archive's entries: clients of the ZIP parser.
    for (const CZipFilter::Kind kind : {CZipFilter::kDocx, CZipFilter::kXlsx, CZipFilter::kPptx,
                                        CZipFilter::kOdt, CZipFilter::kOds, CZipFilter::kOdp}) {
        // The six clients are appended in the listed order, after every other filter.
        m_filters.push_back(std::make_unique<CZipDocumentType>(zipParser, kind));
    }
    // All false until PrepareAll decides which filters take part.
    m_active.assign(m_filters.size(), false);
}

// This form sets neither parser pointer, so setMinimumSizes does nothing and the text-in-archive
// rule in FeedAll never matches.
CTypeFilterSet::CTypeFilterSet(std::vector<std::unique_ptr<CTypeFilter>> filters)
    : m_filters(std::move(filters)), m_active(m_filters.size(), false) {}

void CTypeFilterSet::SetAllEnabled(bool enabled) {
    for (const auto& filter : m_filters) {
        filter->setEnabled(enabled);
    }
}

// Only switches filters off: a filter with no setting name, no entry in flags or a true flag keeps
// its current state.
void CTypeFilterSet::DisableBySettings(const std::map<std::string, bool>& flags) {
    for (const auto& filter : m_filters) {
        const char* name = filter->GetSettingName();
        if (name == nullptr) {
            continue;
        }
        const auto flag = flags.find(name);
        if (flag != flags.end() && !flag->second) {
            filter->setEnabled(false);
        }
    }
}

// Every list is rebuilt from nothing, so calling this again between passes starts clean.
void CTypeFilterSet::PrepareAll() {
    m_taking.clear();
    m_everyUnit.clear();
    m_open.clear();
    m_opened.clear();
    for (auto& list : m_byFirstByte) {
        list.clear();
    }
    for (std::size_t i = 0; i < m_filters.size(); ++i) {
        CTypeFilter& filter = *m_filters[i];
        filter.Reset();
        // A disabled parser still takes part when any client is enabled, because the clients rely
        // on it; for example, a disabled compound-document parser with one enabled client is
        // active.
        bool active = filter.isEnabled();
        for (const CTypeFilter* client : filter.clients()) {
            active = active || client->isEnabled();
        }
        m_active[i] = active;
        if (!active) {
            continue;
        }
        m_taking.push_back(&filter);
        if (!filter.declaresStart()) {
            m_everyUnit.push_back(&filter);
            continue;
        }
        // The filter is asked about each of the 256 byte values and is listed under every value it
        // may begin with.
        for (unsigned b = 0; b < 256; ++b) {
            if (filter.mayBeginWith(static_cast<std::uint8_t>(b))) {
                m_byFirstByte[b].push_back(&filter);
            }
        }
    }
    // Room for every filter, so that feeding allocates nothing of the set's own.
    m_open.reserve(m_taking.size());
    m_opened.reserve(m_taking.size());
    // Builds the open list from whatever busy state the filters have after Reset.
    relistOpen();
}

void CTypeFilterSet::feed(CTypeFilter* filter, std::uint64_t unit, const std::uint8_t* data,
                          std::uint32_t unitBytes) {
    // Any exception is caught here, so a throwing filter loses only this unit and the loop in
    // FeedAll goes on to the next filter.
    try {
        filter->Feed(unit, data, unitBytes);
    } catch (...) {
        // The logger is looked up once, on the first exception.
        static Logger* const log = GetLogger("APP");
        Trace(log, kTraceError, "Feed(%I64d): exception!!! in filter %s, buf=0x%x", unit,
              filter->GetExtension(), TraceAddress(data));
    }
}

// Rebuilt in index order from every filter taking part; it is needed after a unit whose feeding
// bypassed the dispatch lists.
void CTypeFilterSet::relistOpen() {
    m_open.clear();
    for (CTypeFilter* filter : m_taking) {
        if (filter->declaresStart() && filter->busy()) {
            m_open.push_back(filter);
        }
    }
}

void CTypeFilterSet::FeedAll(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) {
    // Below kMinStartCheckBytes the first-byte dispatch cannot be used, so every taking filter
    // gets the unit and the open list is worked out again from scratch.
    if (data != nullptr && unitBytes < CTypeFilter::kMinStartCheckBytes) {
        // Too short for the start checks: every filter looks for itself.
        for (CTypeFilter* filter : m_taking) {
            feed(filter, unit, data, unitBytes);
        }
        relistOpen();
        return;
    }
    // Each filter is fed at most once a unit: first those fed whatever the unit holds, then the idle
    // ones whose files may begin here (an unread unit begins none).
    for (CTypeFilter* filter : m_everyUnit) {
        feed(filter, unit, data, unitBytes);
    }
    for (CTypeFilter* filter : m_open) {
        feed(filter, unit, data, unitBytes);
    }
    // This is computed before the candidate loop. A filter that closed on this unit is still in
    // m_open there, so the find check stops it from being fed a second time on the same unit.
    bool closed = false;
    for (const CTypeFilter* filter : m_open) {
        closed = closed || !filter->busy();
    }
    // A null data pointer is an unread unit, and no file may begin in it.
    if (data != nullptr) {
        // Text stored inside an archive belongs to the archive (asked only where text may begin).
        const auto inArchive = [this] {
            return std::any_of(m_open.begin(), m_open.end(),
                               [](const CTypeFilter* filter) { return filter->holdsStoredMembers(); });
        };
        // Only filters listed under this unit's first byte are candidates. A candidate is skipped
        // if it is already busy, if its finer start check fails, or if it is still in m_open.
        for (CTypeFilter* filter : m_byFirstByte[data[0]]) {
            if (filter->busy() || !filter->mayStartAt(data) || (filter == m_textParser && inArchive()) ||
                std::find(m_open.begin(), m_open.end(), filter) != m_open.end()) {
                continue;
            }
            feed(filter, unit, data, unitBytes);
            // A file counts as opened only if the filter is busy after being fed.
            if (filter->busy()) {
                m_opened.push_back(filter);
            }
        }
    }
    if (closed) {
        // Closed filters are removed only when at least one closed, which saves a pass on most
        // units.
        std::erase_if(m_open, [](const CTypeFilter* filter) { return !filter->busy(); });
    }
    // The new openers go after the survivors, so they are fed from the next unit on.
    m_open.insert(m_open.end(), m_opened.begin(), m_opened.end());
    m_opened.clear();
}

void CTypeFilterSet::EndOfScanAll() {
    // Uses the same catch-and-log rule as feed, so every filter taking part gets its end call.
    for (CTypeFilter* filter : m_taking) {
        try {
            filter->EndOfScan();
        } catch (...) {
            static Logger* const log = GetLogger("APP");
            Trace(log, kTraceError, "EndOfScan: exception!!! in filter %s", filter->GetExtension());
        }
    }
}

void CTypeFilterSet::setMinimumSizes(std::int32_t minTextFileSize, std::uint32_t minTiffFileSize) {
    // Both pointers are null in a set built from a given list.
    if (m_textParser != nullptr) {
        m_textParser->setMinTextFileSize(minTextFileSize);
    }
    if (m_tiffParser != nullptr) {
        m_tiffParser->setMinTiffFileSize(minTiffFileSize);
    }
}

CTypeFilterSet& TheTypeFilterSet() {
    // A function-local static is built on the first call, and the language makes that first
    // construction thread-safe.
    static CTypeFilterSet set;
    return set;
}

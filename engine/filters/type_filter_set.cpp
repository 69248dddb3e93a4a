#include "engine/filters/type_filter_set.h"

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

CTypeFilterSet::CTypeFilterSet(std::int32_t minTextFileSize, std::uint32_t minTiffFileSize) {
    auto tiff = std::make_unique<CTiffType>(minTiffFileSize);
    auto compound = std::make_unique<CCompoundDoc>();
    auto text = std::make_unique<CTextDoc>(minTextFileSize);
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
    m_filters.push_back(std::make_unique<CZipFilter>());
    // The types added later, after the original 22.
    m_filters.push_back(std::make_unique<CPngType>());
    m_filters.push_back(std::make_unique<CGifType>());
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
    m_active.assign(m_filters.size(), false);
    m_feedOrder.reserve(m_filters.size());
}

CTypeFilterSet::CTypeFilterSet(std::vector<std::unique_ptr<CTypeFilter>> filters)
    : m_filters(std::move(filters)), m_active(m_filters.size(), false) {
    m_feedOrder.reserve(m_filters.size());
}

void CTypeFilterSet::SetAllEnabled(bool enabled) {
    for (const auto& filter : m_filters) {
        filter->setEnabled(enabled);
    }
}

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

void CTypeFilterSet::PrepareAll() {
    m_feedOrder.clear();
    for (std::size_t i = 0; i < m_filters.size(); ++i) {
        CTypeFilter& filter = *m_filters[i];
        filter.Reset();
        bool active = filter.isEnabled();
        for (const CTypeFilter* client : filter.clients()) {
            active = active || client->isEnabled();
        }
        m_active[i] = active;
        if (active) {
            m_feedOrder.push_back(&filter);
        }
    }
}

void CTypeFilterSet::FeedAll(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) {
    const bool mayPassOver = unitBytes >= 8;
    for (CTypeFilter* filter : m_feedOrder) {
        if (mayPassOver && filter->passesOver(data)) {
            continue;
        }
        try {
            filter->Feed(unit, data, unitBytes);
        } catch (...) {
            static Logger* const log = GetLogger("APP");
            Trace(log, kTraceError, "Feed(%I64d): exception!!! in filter %s, buf=0x%x", unit,
                  filter->GetExtension(), TraceAddress(data));
        }
    }
}

void CTypeFilterSet::EndOfScanAll() {
    for (CTypeFilter* filter : m_feedOrder) {
        try {
            filter->EndOfScan();
        } catch (...) {
            static Logger* const log = GetLogger("APP");
            Trace(log, kTraceError, "EndOfScan: exception!!! in filter %s", filter->GetExtension());
        }
    }
}

void CTypeFilterSet::setMinimumSizes(std::int32_t minTextFileSize, std::uint32_t minTiffFileSize) {
    if (m_textParser != nullptr) {
        m_textParser->setMinTextFileSize(minTextFileSize);
    }
    if (m_tiffParser != nullptr) {
        m_tiffParser->setMinTiffFileSize(minTiffFileSize);
    }
}

CTypeFilterSet& TheTypeFilterSet() {
    static CTypeFilterSet set;
    return set;
}

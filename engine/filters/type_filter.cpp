#include "engine/filters/type_filter.h"

const FoundFileList& CTypeFilter::emptyResults() {
    static const FoundFileList empty;
    return empty;
}
